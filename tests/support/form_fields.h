#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, %XX a byte.
std::string formDecode(const std::string& s);

// The decoded fields of a form body, in order.
FormFields formFields(const std::string& body);

// The body of a recorded raw HTTP request: what follows the blank line after the headers.
std::string requestBody(const std::string& raw);

}  // namespace test
