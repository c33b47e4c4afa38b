#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/json/value.h"

namespace plat::json {

// Bump allocation in blocks that stay where they are until the arena is destroyed: whatever is
// placed in it keeps its address when the arena is moved. Each block is at least as large as
// all before it together, so a document needs few of them.
class Arena final {
public:
    Arena() = default;
    explicit Arena(std::size_t firstBlock) { addBlock(firstBlock); }
    Arena(Arena&& other) noexcept { *this = std::move(other); }
    Arena& operator=(Arena&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        next_ = std::exchange(other.next_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        reserved_ = std::exchange(other.reserved_, 0);
        return *this;
    }

    // Room for bytes, aligned for any value or member.
    void* allocate(std::size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (static_cast<std::size_t>(end_ - next_) < bytes) {
            addBlock(bytes > reserved_ ? bytes : reserved_);
        }
        std::byte* const p = next_;
        next_ += bytes;
        return p;
    }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);

    void addBlock(std::size_t bytes);

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t reserved_ = 0;  // the bytes of all blocks
};

// A value read from text, with the reader's copy of the text that its strings point into and
// the arena that its elements and members live in. Moving a document moves no value: pointers
// and nodes into it stay valid.
class Document final {
public:
    Document() = default;  // null
    Document(Document&& other) noexcept
        : text_(std::move(other.text_)),
          arena_(std::move(other.arena_)),
          root_(std::exchange(other.root_, &kNull)) {}
    Document& operator=(Document&& other) noexcept {
        text_ = std::move(other.text_);
        arena_ = std::move(other.arena_);
        root_ = std::exchange(other.root_, &kNull);
        return *this;
    }

    const Value& root() const { return *root_; }

    friend bool operator==(const Document& d, const Value& v) { return d.root() == v; }

private:
    friend class Parser;

    static const Value kNull;

    std::unique_ptr<char[]> text_;
    Arena arena_;
    const Value* root_ = &kNull;
};

}  // namespace plat::json
