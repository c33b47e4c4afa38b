#include "platform/json/document.h"

namespace plat::json {

constinit const Value Document::kNull;

void Arena::addBlock(std::size_t bytes) {
    // Not value-initialised: every byte handed out is written before it is read.
    blocks_.emplace_back(new std::byte[bytes]);
    next_ = blocks_.back().get();
    end_ = next_ + bytes;
    reserved_ += bytes;
}

}  // namespace plat::json
