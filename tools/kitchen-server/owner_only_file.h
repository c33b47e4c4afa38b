#pragma once

#include <string>

namespace kitchen {

// Creates path as an empty file with mode 0600 unless something already exists there, so that
// secrets written into it later are never readable by others, not even for a moment. Raises
// std::system_error when it can do neither.
void createOwnerOnlyFile(const std::string& path);

}  // namespace kitchen
