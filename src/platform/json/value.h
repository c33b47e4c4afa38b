#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// Raised when a JSON value that is absent is used, or a value is used in a way its kind forbids.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

enum class Kind { Null, Boolean, Integer, Decimal, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;

// One JSON value. Objects keep their members in document order; setting a name that is
// already present replaces that member's value in place (the last duplicate wins).
class Value final {
public:
    Value() {}  // null (user-provided: the union has members with constructors)
    explicit Value(bool b) : kind_(Kind::Boolean), b_(b) {}
    explicit Value(std::int64_t i) : kind_(Kind::Integer), i_(i) {}
    explicit Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    explicit Value(double d) : kind_(Kind::Decimal), d_(d) {}
    explicit Value(std::string s);
    explicit Value(const char* s) : Value(std::string(s)) {}

    static Value array();
    static Value object();

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    bool boolean() const;                        // requires Kind::Boolean
    std::int64_t integerValue() const;           // requires Kind::Integer
    double decimal() const;                      // requires Kind::Decimal
    const std::string& string() const;           // requires Kind::String
    const std::vector<Value>& elements() const;  // requires Kind::Array
    const std::vector<Member>& members() const;  // requires Kind::Object

    // Builders; push requires an array, set an object. Both return *this for chaining.
    Value& push(Value v);
    Value& set(std::string name, Value v);

    // nullptr when this is no object or has no member of that name (names compared exactly).
    const Value* find(std::string_view name) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    friend class Parser;  // the reader fills values in place

    explicit Value(std::vector<Value>&& elements);
    explicit Value(std::vector<Member>&& members);

    [[noreturn]] static void wrongKind(const char* wanted);
    static bool owns(Kind k) { return k == Kind::String || k == Kind::Array || k == Kind::Object; }
    void destroy() noexcept;
    void takeFrom(Value& other) noexcept;  // this holds nothing; leaves other null

    Kind kind_ = Kind::Null;
    // Everything inline: short strings need no allocation and lists only their buffer, which
    // costs less than a smaller Value pointing to separately allocated content.
    union {
        bool b_;
        std::int64_t i_ = 0;
        double d_;
        std::string s_;
        std::vector<Value> a_;
        std::vector<Member> o_;
    };
};

// Moves and destruction are inline: the reader makes and drops many moved-from values.
inline Value::Value(Value&& other) noexcept {
    takeFrom(other);
}

inline Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (!owns(kind_)) {
        takeFrom(other);
    } else {
        Value taken(std::move(other));  // other may live inside this
        destroy();
        takeFrom(taken);
    }
    return *this;
}

inline Value::~Value() {
    // Strings, the most common, are freed here; lists out of line.
    if (kind_ == Kind::String) {
        std::destroy_at(&s_);
    } else if (owns(kind_)) {
        destroy();
    }
}

inline void Value::takeFrom(Value& other) noexcept {
    kind_ = other.kind_;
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
            new (&s_) std::string(std::move(other.s_));
            std::destroy_at(&other.s_);
            break;
        case Kind::Array:
            new (&a_) std::vector<Value>(std::move(other.a_));
            std::destroy_at(&other.a_);
            break;
        case Kind::Object:
            new (&o_) std::vector<Member>(std::move(other.o_));
            std::destroy_at(&other.o_);
            break;
    }
    other.kind_ = Kind::Null;
}

// A value that may be absent: the result of every lookup. Looking up inside an absent value
// gives an absent value again; taking the text, integer, entries or length of an absent value
// raises JsonError. Holds a pointer into the document it came from, which must outlive it.
class Node final {
public:
    Node() = default;
    explicit Node(const Value* v) : v_(v) {}

    bool exists() const { return v_ != nullptr; }
    const Value& value() const;  // raises JsonError when absent

    // Member by exact name; absent when this is absent or no object.
    Node operator[](std::string_view name) const;
    // Entry by position: an array's element, or an object's member named by the decimal digits
    // of position; absent past the end or on any other kind.
    Node at(std::size_t position) const;
    // Elements of an array, member values of an object, nothing for any other kind.
    std::vector<Node> entries() const;
    // Number of elements; raises JsonError when absent or no array.
    std::size_t length() const;
    // Text of the value: a string's characters, the compact JSON of arrays and objects,
    // "null", "true", "false", or the number's decimal text.
    std::string text() const;
    // Integer of the value: integers as they are, decimals rounded half to even, true 1,
    // false 0, a string holding a whole integer its value, everything else 0.
    std::int64_t integer() const;

private:
    const Value* v_ = nullptr;
};

// Decimal text used for both reading a decimal as text and writing it: the shortest text that
// reads back as the same double.
std::string decimalText(double d);

}  // namespace json
}  // namespace plat
