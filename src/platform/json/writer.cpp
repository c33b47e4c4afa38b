/*
 * Turns a Value tree into JSON text, appended to a single string from start to end. write()
 * supplies an empty string, while writeTo() adds to whatever its caller's string already holds.
 * Arrays and objects recurse through writeTo(), so stack use grows with nesting depth.
 */
#include "platform/json/writer.h"

#include <charconv>

namespace plat::json {

namespace {

// Copies unescaped stretches whole instead of byte by byte. For a/b the slash flushes "a", adds
// "\/" and restarts the run at "b", which the append after the loop writes.
void writeString(std::string& out, std::string_view s) {
    out += '"';
    const char* run = s.data();
    const char* const end = s.data() + s.size();
    for (const char* p = run; p != end; ++p) {
        const char c = *p;
        if (c != '"' && c != '\\' && c != '/' && c != '\0') {
            continue;
        }
        out.append(run, p);
        if (c == '\0') {
            // A backslash before a raw zero byte would not be valid JSON, hence the spelled-out
            // form.
            out += "\\u0000";
        } else {
            out += '\\';
            out += c;
        }
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

}  // namespace

void writeTo(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Boolean:
            out += v.boolean() ? "true" : "false";
            break;
        case Kind::Integer: {
            char buf[24];
            // to_chars adds no terminating NUL, so its end pointer bounds the append.
            out.append(buf, std::to_chars(buf, buf + sizeof buf, v.integerValue()).ptr);
            break;
        }
        case Kind::Decimal:
            out += decimalText(v.decimal());
            break;
        case Kind::String:
            writeString(out, v.string());
            break;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const Value& e : v.elements()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeTo(out, e);
            }
            out += ']';
            break;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            for (const Member& m : v.members()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeString(out, m.name());
                out += ':';
                writeTo(out, m.value());
            }
            out += '}';
            break;
        }
    }
}

std::string write(const Value& v) {
    std::string out;
    writeTo(out, v);
    return out;
}

}  // namespace plat::json
