#pragma once

#include <string>
#include <string_view>

namespace plat {

// Decodes a reply body to UTF-8 by its Content-Type: the named charset when known; otherwise
// ISO-8859-1 for text/*, us-ascii for xml types, UTF-8 for application/json and +json types,
// and byte = code point for everything else (including no Content-Type).
std::string decodeBody(std::string_view body, std::string_view contentType);

// decodeBody for a body the caller gives up: a body read as UTF-8 that is valid already is
// handed back as it is, without a copy.
std::string decodeReply(std::string&& body, std::string_view contentType);

// The bytes read as UTF-8: valid sequences unchanged, each invalid one becoming U+FFFD.
std::string decodeUtf8(std::string_view bytes);

}  // namespace plat
