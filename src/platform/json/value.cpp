#include "platform/json/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/json/writer.h"

namespace plat::json {

Value::Value(std::string s) : kind_(Kind::String) {
    new (&s_) std::string(std::move(s));
}
Value::Value(std::vector<Value>&& elements) : kind_(Kind::Array) {
    new (&a_) std::vector<Value>(std::move(elements));
}
Value::Value(std::vector<Member>&& members) : kind_(Kind::Object) {
    new (&o_) std::vector<Member>(std::move(members));
}

Value Value::array() {
    return Value(std::vector<Value>());
}
Value Value::object() {
    return Value(std::vector<Member>());
}

Value::Value(const Value& other) : kind_(other.kind_) {
    switch (kind_) {
        case Kind::Null:
            break;
        case Kind::Boolean:
            b_ = other.b_;
            break;
        case Kind::Integer:
            i_ = other.i_;
            break;
        case Kind::Decimal:
            d_ = other.d_;
            break;
        case Kind::String:
            new (&s_) std::string(other.s_);
            break;
        case Kind::Array:
            new (&a_) std::vector<Value>(other.a_);
            break;
        case Kind::Object:
            new (&o_) std::vector<Member>(other.o_);
            break;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        *this = Value(other);
    }
    return *this;
}

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::String:
            std::destroy_at(&s_);
            break;
        case Kind::Array:
            std::destroy_at(&a_);
            break;
        case Kind::Object:
            std::destroy_at(&o_);
            break;
        default:
            break;
    }
    kind_ = Kind::Null;
}

void Value::wrongKind(const char* wanted) {
    throw JsonError(std::string("JSON value is not ") + wanted);
}

bool Value::boolean() const {
    if (kind_ != Kind::Boolean) {
        wrongKind("a Boolean");
    }
    return b_;
}

std::int64_t Value::integerValue() const {
    if (kind_ != Kind::Integer) {
        wrongKind("an integer");
    }
    return i_;
}

double Value::decimal() const {
    if (kind_ != Kind::Decimal) {
        wrongKind("a decimal");
    }
    return d_;
}

const std::string& Value::string() const {
    if (kind_ != Kind::String) {
        wrongKind("a string");
    }
    return s_;
}

const std::vector<Value>& Value::elements() const {
    if (kind_ != Kind::Array) {
        wrongKind("an array");
    }
    return a_;
}

const std::vector<Member>& Value::members() const {
    if (kind_ != Kind::Object) {
        wrongKind("an object");
    }
    return o_;
}

Value& Value::push(Value v) {
    if (kind_ != Kind::Array) {
        wrongKind("an array");
    }
    a_.push_back(std::move(v));
    return *this;
}

Value& Value::set(std::string name, Value v) {
    if (kind_ != Kind::Object) {
        wrongKind("an object");
    }
    for (Member& m : o_) {
        if (m.first == name) {
            m.second = std::move(v);
            return *this;
        }
    }
    o_.emplace_back(std::move(name), std::move(v));
    return *this;
}

const Value* Value::find(std::string_view name) const {
    if (kind_ != Kind::Object) {
        return nullptr;
    }
    for (const Member& m : o_) {
        if (m.first == name) {
            return &m.second;
        }
    }
    return nullptr;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) {
        return false;
    }
    switch (a.kind_) {
        case Kind::Null:
            return true;
        case Kind::Boolean:
            return a.b_ == b.b_;
        case Kind::Integer:
            return a.i_ == b.i_;
        case Kind::Decimal:
            return a.d_ == b.d_;
        case Kind::String:
            return a.s_ == b.s_;
        case Kind::Array:
            return a.a_ == b.a_;
        case Kind::Object:
            return a.o_ == b.o_;
    }
    return false;
}

const Value& Node::value() const {
    if (v_ == nullptr) {
        throw JsonError("JSON value is absent");
    }
    return *v_;
}

Node Node::operator[](std::string_view name) const {
    return Node(v_ != nullptr ? v_->find(name) : nullptr);
}

Node Node::at(std::size_t position) const {
    if (v_ == nullptr) {
        return Node();
    }
    if (v_->kind() == Kind::Array) {
        const std::vector<Value>& elements = v_->elements();
        return Node(position < elements.size() ? &elements[position] : nullptr);
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    return Node(v_->find(std::string_view(digits, static_cast<std::size_t>(end - digits))));
}

std::vector<Node> Node::entries() const {
    const Value& v = value();
    std::vector<Node> out;
    if (v.kind() == Kind::Array) {
        out.reserve(v.elements().size());
        for (const Value& e : v.elements()) {
            out.emplace_back(&e);
        }
    } else if (v.kind() == Kind::Object) {
        out.reserve(v.members().size());
        for (const Member& m : v.members()) {
            out.emplace_back(&m.second);
        }
    }
    return out;
}

std::size_t Node::length() const {
    return value().elements().size();
}

std::string Node::text() const {
    const Value& v = value();
    switch (v.kind()) {
        case Kind::String:
            return v.string();
        case Kind::Array:
        case Kind::Object:
            return write(v);
        default: {
            std::string out;
            writeTo(out, v);
            return out;
        }
    }
}

namespace {

// Round half to even without depending on the floating-point environment's rounding mode.
std::int64_t roundHalfEven(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (d < -kTwo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    double r = std::round(d);  // halves away from zero
    if (std::fabs(d - std::trunc(d)) == 0.5 && std::fmod(r, 2.0) != 0.0) {
        r -= std::copysign(1.0, d);
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t wholeInteger(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() < '0' || s.front() > '9') {
            return 0;
        }
    }
    std::int64_t i = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    return ec == std::errc() && end == s.data() + s.size() ? i : 0;
}

}  // namespace

std::int64_t Node::integer() const {
    const Value& v = value();
    switch (v.kind()) {
        case Kind::Integer:
            return v.integerValue();
        case Kind::Decimal:
            return roundHalfEven(v.decimal());
        case Kind::Boolean:
            return v.boolean() ? 1 : 0;
        case Kind::String:
            return wholeInteger(v.string());
        default:
            return 0;
    }
}

std::string decimalText(double d) {
    if (std::isnan(d)) {
        return "null";  // JSON has no NaN; the reader never makes one
    }
    if (std::isinf(d)) {
        d = std::copysign(std::numeric_limits<double>::max(), d);
    }
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::string out(buf, end);
    // A decimal must never pass for an integer: 9000.0 is not the code "9000".
    if (out.find_first_of(".eE") == std::string::npos) {
        out += ".0";
    }
    return out;
}

}  // namespace plat::json
