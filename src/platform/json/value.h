#pragma once

#include <cstdint>
#include <memory>
#include <span>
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

enum class Kind : std::uint8_t { Null, Boolean, Integer, Decimal, String, Array, Object };

class Member;
class Document;

// One JSON value. Objects keep their members in document order; setting a name that is
// already present replaces that member's value in place (the last duplicate wins).
//
// A value either owns its text, elements and members (values built by code, and every copy) or
// views them in the Document it was read into, which frees them all at once. A viewing value is
// only ever reached through const references into its document.
class Value final {
public:
    constexpr Value() {}  // null
    explicit Value(bool b) : kind_(Kind::Boolean) { b_ = b; }
    explicit Value(std::int64_t i) : kind_(Kind::Integer), i_(i) {}
    explicit Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    explicit Value(double d) : kind_(Kind::Decimal), d_(d) {}
    explicit Value(std::string_view s);
    explicit Value(const std::string& s) : Value(std::string_view(s)) {}
    explicit Value(const char* s) : Value(std::string_view(s)) {}

    static Value array();
    static Value object();

    Value(const Value& other);  // an owning copy, wherever other's content lives
    Value(Value&& other) noexcept { takeFrom(other); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() {
        if (owned_) {
            release();
        }
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    bool boolean() const;                     // requires Kind::Boolean
    std::int64_t integerValue() const;        // requires Kind::Integer
    double decimal() const;                   // requires Kind::Decimal
    std::string_view string() const;          // requires Kind::String
    std::span<const Value> elements() const;  // requires Kind::Array
    std::span<const Member> members() const;  // requires Kind::Object

    // Builders; push requires an array, set an object. Both return *this for chaining.
    Value& push(Value v);
    Value& set(std::string_view name, Value v);

    // nullptr when this is no object or has no member of that name (names compared exactly).
    const Value* find(std::string_view name) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    friend class Member;
    friend class Parser;  // the reader fills values in place, in its document's arena

    [[noreturn]] static void wrongKind(const char* wanted);
    void release() noexcept;               // frees what this owns; this is null afterwards
    void takeFrom(Value& other) noexcept;  // this holds nothing; leaves other null
    std::span<const Value> elementsUnchecked() const;
    std::span<const Member> membersUnchecked() const;

    Kind kind_ = Kind::Null;
    bool owned_ = false;
    std::uint32_t size_ = 0;  // of a string's characters; of the arena's list for arrays, objects
    union {
        bool b_;
        std::int64_t i_ = 0;
        double d_;
        const char* s_;  // owned: allocated with new[]
        const Value* a_;
        const Member* o_;
        std::vector<Value>* ownedElements_;
        std::vector<Member>* ownedMembers_;
    };
};

// A member of an object: its name and its value.
class Member final {
public:
    Member(std::string_view name, Value value) : name_(name), value_(std::move(value)) {}
    Member(const char* name, Value value) : Member(std::string_view(name), std::move(value)) {}

    std::string_view name() const { return std::string_view(name_.s_, name_.size_); }
    const Value& value() const { return value_; }

    friend bool operator==(const Member& a, const Member& b) {
        return a.name() == b.name() && a.value_ == b.value_;
    }

    // Only the reader names a blank: it fills the name and value in place.
    class Blank {
        friend class Parser;
        Blank() = default;
    };
    explicit Member(Blank) {}

private:
    friend class Parser;
    friend class Value;

    Value name_;  // always a string
    Value value_;
};

inline void Value::takeFrom(Value& other) noexcept {
    kind_ = other.kind_;
    owned_ = other.owned_;
    size_ = other.size_;
    i_ = other.i_;  // as wide as the union: carries whichever member is there
    other.kind_ = Kind::Null;
    other.owned_ = false;
}

inline Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (!owned_) {
        takeFrom(other);
    } else {
        Value taken(std::move(other));  // other may live inside this
        release();
        takeFrom(taken);
    }
    return *this;
}

inline std::span<const Value> Value::elementsUnchecked() const {
    return owned_ ? std::span<const Value>(*ownedElements_) : std::span<const Value>(a_, size_);
}

inline std::span<const Member> Value::membersUnchecked() const {
    return owned_ ? std::span<const Member>(*ownedMembers_) : std::span<const Member>(o_, size_);
}

inline std::string_view Value::string() const {
    if (kind_ != Kind::String) {
        wrongKind("a string");
    }
    return std::string_view(s_, size_);
}

inline std::span<const Value> Value::elements() const {
    if (kind_ != Kind::Array) {
        wrongKind("an array");
    }
    return elementsUnchecked();
}

inline std::span<const Member> Value::members() const {
    if (kind_ != Kind::Object) {
        wrongKind("an object");
    }
    return membersUnchecked();
}

// A value that may be absent: the result of every lookup. Looking up inside an absent value
// gives an absent value again; taking the text, integer, entries or length of an absent value
// raises JsonError. Holds a pointer into the document it came from, which must outlive it.
class Node final {
public:
    Node() = default;
    explicit Node(const Value* v) : v_(v) {}
    // The document's root; absent for nullptr.
    explicit Node(const Document* d);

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
