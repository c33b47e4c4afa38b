/*
 * Builds, copies, compares and frees JSON values, and reads them through a pointer-sized handle
 * that tolerates absence. A value's kind and its ownership flag together decide which union member
 * is live and whether anything gets freed, so the three must change in step. Lookups pass a plain
 * pointer from a document's root down through names and positions, and absence raises only when
 * the content is finally asked for. Conversions to text and integer are lenient, while the
 * accessors named for a kind raise on any other kind.
 */
#include "platform/json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/json/document.h"
#include "platform/json/writer.h"

namespace plat::json {

Value::Value(std::string_view s) : kind_(Kind::String), owned_(true) {
    if (s.size() > UINT32_MAX) {
        throw std::length_error("JSON string too long");
    }
    // The length is kept in 32 bits, which is why longer text is refused above before anything is
    // allocated.
    size_ = static_cast<std::uint32_t>(s.size());
    if (s.empty()) {
        s_ = nullptr;
        return;
    }
    // No terminating zero is stored, so the characters are only meaningful together with size_.
    char* const chars = new char[s.size()];
    std::memcpy(chars, s.data(), s.size());
    s_ = chars;
}

Value Value::array() {
    Value v;
    // Allocate while v is still null and owns nothing: if new throws, v's destructor has nothing
    // to free.
    v.ownedElements_ = new std::vector<Value>();
    v.kind_ = Kind::Array;
    v.owned_ = true;
    return v;
}

Value Value::object() {
    Value v;
    v.ownedMembers_ = new std::vector<Member>();
    v.kind_ = Kind::Object;
    v.owned_ = true;
    return v;
}

// Copies deeply: the vector copy runs this constructor for each child, so even a value that views
// a document yields a copy independent of it. The kind and ownership flag are set only once the
// allocation has succeeded.
Value::Value(const Value& other) {
    switch (other.kind_) {
        case Kind::String:
            *this = Value(other.string());
            break;
        case Kind::Array: {
            const std::span<const Value> elements = other.elementsUnchecked();
            auto copy = std::make_unique<std::vector<Value>>(elements.begin(), elements.end());
            ownedElements_ = copy.release();
            kind_ = Kind::Array;
            owned_ = true;
            break;
        }
        case Kind::Object: {
            const std::span<const Member> members = other.membersUnchecked();
            auto copy = std::make_unique<std::vector<Member>>(members.begin(), members.end());
            ownedMembers_ = copy.release();
            kind_ = Kind::Object;
            owned_ = true;
            break;
        }
        default:
            kind_ = other.kind_;
            // i_ spans the whole union, so this one assignment also carries a Boolean or a
            // decimal.
            i_ = other.i_;
            break;
    }
}

Value& Value::operator=(const Value& other) {
    // The full copy is made before the old content is released, so a failed allocation leaves this
    // unchanged, and other may be a descendant of this.
    if (this != &other) {
        *this = Value(other);
    }
    return *this;
}

// Call only on an owning value, since a viewing one points at memory its document frees. Deleting
// a vector destroys its children, which release their own content in turn.
void Value::release() noexcept {
    switch (kind_) {
        case Kind::String:
            delete[] s_;
            break;
        case Kind::Array:
            delete ownedElements_;
            break;
        case Kind::Object:
            delete ownedMembers_;
            break;
        default:
            break;
    }
    kind_ = Kind::Null;
    owned_ = false;
    i_ = 0;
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

Value& Value::push(Value v) {
    if (kind_ != Kind::Array) {
        wrongKind("an array");
    }
    // Growth may move the elements, so pointers and Nodes to earlier ones must not be kept across
    // a push.
    ownedElements_->push_back(std::move(v));
    return *this;
}

Value& Value::set(std::string_view name, Value v) {
    if (kind_ != Kind::Object) {
        wrongKind("an object");
    }
    // A linear scan, so building an object of n members takes on the order of n * n name
    // comparisons.
    for (Member& m : *ownedMembers_) {
        if (m.name() == name) {
            m.value_ = std::move(v);
            return *this;
        }
    }
    ownedMembers_->emplace_back(name, std::move(v));
    return *this;
}

const Value* Value::find(std::string_view name) const {
    if (kind_ != Kind::Object) {
        return nullptr;
    }
    for (const Member& m : membersUnchecked()) {
        if (m.name() == name) {
            return &m.value();
        }
    }
    return nullptr;
}

// Kinds must match first, so the integer 1 and the decimal 1.0 differ. Whether either side owns or
// views its content plays no part.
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
            return a.string() == b.string();
        case Kind::Array:
            return std::ranges::equal(a.elementsUnchecked(), b.elementsUnchecked());
        case Kind::Object:
            // Members are compared in order: {"a":1,"b":2} is not equal to {"b":2,"a":1}.
            return std::ranges::equal(a.membersUnchecked(), b.membersUnchecked());
    }
    return false;
}

const Value& Node::value() const {
    if (v_ == nullptr) {
        throw JsonError("JSON value is absent");
    }
    return *v_;
}

Node::Node(const Document* d) : v_(d != nullptr ? &d->root() : nullptr) {}

Node Node::operator[](std::string_view name) const {
    return Node(v_ != nullptr ? v_->find(name) : nullptr);
}

Node Node::at(std::size_t position) const {
    if (v_ == nullptr) {
        return Node();
    }
    if (v_->kind() == Kind::Array) {
        const std::span<const Value> elements = v_->elements();
        return Node(position < elements.size() ? &elements[position] : nullptr);
    }
    // A 64-bit position has at most 20 digits, so the conversion always fits. It writes no leading
    // zeros: position 7 finds a member "7" but not "07".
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
            // Each entry points into the value itself, so the list is valid only while that value
            // stays alive and unchanged.
            out.emplace_back(&e);
        }
    } else if (v.kind() == Kind::Object) {
        out.reserve(v.members().size());
        for (const Member& m : v.members()) {
            out.emplace_back(&m.value());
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
            return std::string(v.string());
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
    // 2^63 is exact as a double but one above the largest int64, hence >= at the top and < at the
    // bottom, where -2^63 still fits. Infinities clamp here too, as casting an out-of-range double
    // is undefined.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (d < -kTwo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    double r = std::round(d);  // halves away from zero
    // An exact half that rounded to an odd number steps back towards zero: 2.5 becomes 3, then 2;
    // -2.5 becomes -3, then -2; 3.5 becomes 4 and stays.
    if (std::fabs(d - std::trunc(d)) == 0.5 && std::fmod(r, 2.0) != 0.0) {
        r -= std::copysign(1.0, d);
    }
    return static_cast<std::int64_t>(r);
}

// std::from_chars takes a minus sign but no plus, so a plus is stripped here. A digit must follow
// it, or "+-5" would read as -5. Blanks, trailing characters as in "12a", and overflow all give 0.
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
        // JSON has no infinity either, so the largest finite double of the same sign stands in.
        d = std::copysign(std::numeric_limits<double>::max(), d);
    }
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::string out(buf, end);
    // A decimal must never pass for an integer: 9000.0 is not the code "9000".
    if (out.find_first_of(".eE") == std::string::npos) {
        // Text with an exponent, such as "1e+22", is already distinct from an integer and stays as
        // it is; "-0" becomes "-0.0".
        out += ".0";
    }
    return out;
}

}  // namespace plat::json
