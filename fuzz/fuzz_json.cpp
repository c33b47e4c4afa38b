// Any bytes as a server reply. Every value read must answer the lookups the terminal makes
// (text and integer of each member and element) and write out as text that reads back as the
// same value: same kinds, same strings, same integers, decimals the same double to the bit.
// Reading itself may lose: numbers beyond the double range read clamped, and a decimal's text
// reads as the nearest double; that is why the round trip starts from the value, not the text.

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace {

using fuzz::require;
using plat::json::Kind;
using plat::json::Member;
using plat::json::Node;
using plat::json::Value;

// Bounds the walk: every visit writes the value's text, which for a container is all of it.
constexpr int kMaxVisits = 2000;

// Value's operator== with decimals compared by their bits, so that -0.0 must stay -0.0.
bool same(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case Kind::Null:
            return true;
        case Kind::Boolean:
            return a.boolean() == b.boolean();
        case Kind::Integer:
            return a.integerValue() == b.integerValue();
        case Kind::Decimal:
            return std::bit_cast<std::uint64_t>(a.decimal()) ==
                   std::bit_cast<std::uint64_t>(b.decimal());
        case Kind::String:
            return a.string() == b.string();
        case Kind::Array: {
            const auto& x = a.elements();
            const auto& y = b.elements();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same(x[i], y[i])) {
                    return false;
                }
            }
            return true;
        }
        case Kind::Object: {
            const auto& x = a.members();
            const auto& y = b.members();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i].name() != y[i].name() || !same(x[i].value(), y[i].value())) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Round half to even in the default floating-point environment, saturating at the int64 ends.
std::int64_t expectedInteger(double d) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (d < -kTwo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::nearbyint(d));
}

// A string that is exactly the decimal form of an int64 has that integer.
void checkStringInteger(const std::string& s, std::int64_t integer) {
    if (s.empty() || s.size() > 20 || s.find('\0') != std::string::npos) {
        return;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(s.c_str(), &end, 10);
    if (errno == 0 && end == s.c_str() + s.size() && std::to_string(parsed) == s) {
        require(integer == parsed, "integer of a digit string is its value");
    }
}

void walk(const Node& node, int& visits) {
    if (++visits > kMaxVisits) {
        return;
    }
    const Value& v = node.value();
    const std::string text = node.text();
    const std::int64_t integer = node.integer();
    switch (v.kind()) {
        case Kind::Null:
            require(text == "null" && integer == 0, "text and integer of null");
            break;
        case Kind::Boolean:
            require(text == (v.boolean() ? "true" : "false"), "text of a Boolean");
            require(integer == (v.boolean() ? 1 : 0), "integer of a Boolean");
            break;
        case Kind::Integer:
            require(text == std::to_string(v.integerValue()), "text of an integer");
            require(integer == v.integerValue(), "integer of an integer");
            break;
        case Kind::Decimal: {
            require(!std::isnan(v.decimal()) && !std::isinf(v.decimal()),
                    "the reader makes only finite decimals");
            require(text == plat::json::decimalText(v.decimal()), "text of a decimal");
            require(integer == expectedInteger(v.decimal()), "integer of a decimal");
            // The text of a decimal is what the terminal shows and sends on: it must read back
            // as a decimal of the same double, never as an integer.
            const auto back = plat::json::read(text);
            require(back && same(back->root(), v),
                    "text of a decimal reads back as the same double");
            break;
        }
        case Kind::String:
            require(text == v.string(), "text of a string");
            checkStringInteger(std::string(v.string()), integer);
            break;
        case Kind::Array: {
            require(text == plat::json::write(v) && integer == 0, "text and integer of an array");
            const auto& elements = v.elements();
            require(node.length() == elements.size(), "length of an array");
            require(node.entries().size() == elements.size(), "entries of an array");
            require(!node.at(elements.size()).exists(), "nothing past the end");
            for (std::size_t i = 0; i < elements.size() && visits <= kMaxVisits; ++i) {
                const Node element = node.at(i);
                require(element.exists() && &element.value() == &elements[i], "element at i");
                walk(element, visits);
            }
            break;
        }
        case Kind::Object: {
            require(text == plat::json::write(v) && integer == 0, "text and integer of an object");
            const auto& members = v.members();
            require(node.entries().size() == members.size(), "entries of an object");
            for (std::size_t i = 0; i < members.size() && visits <= kMaxVisits; ++i) {
                const Member& m = members[i];
                // Duplicates were dropped while reading: each name finds its own member.
                const Node found = node[m.name()];
                require(found.exists() && &found.value() == &m.value(), "member by name");
                node.at(i);
                walk(found, visits);
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto value = plat::json::read(input);
    if (!value) {
        return 0;
    }
    int visits = 0;
    walk(Node(&*value), visits);

    const std::string written = plat::json::write(value->root());
    const auto back = plat::json::read(written);
    require(back.has_value(), "written text reads");
    require(same(back->root(), value->root()), "written text reads back as the same value");
    require(back->root() == value->root(), "written text reads back equal");
    require(plat::json::write(back->root()) == written,
            "writing the value read back gives the same text");

    std::string appended = "x";
    plat::json::writeTo(appended, value->root());
    require(appended.substr(1) == written, "writeTo appends what write gives");
    return 0;
}
