#pragma once

#include <string>

#include "platform/json/value.h"

namespace plat::json {

// Compact JSON: no blanks or line breaks; strings escape exactly '"', '\', '/' and NUL
// (as \u0000), every other character is written unchanged.
std::string write(const Value& v);
void writeTo(std::string& out, const Value& v);

}  // namespace plat::json
