#pragma once

#include <optional>
#include <string>

namespace plat {

// Where a file or folder named beside the program really is. A symbolic link at that name (and
// at each name a link leads to) is followed when its target stays in the link's own folder, or
// when the link and its folder are root's and nobody else may change the folder: only an
// installer can have put it there. Any other link is refused, so that an account able to plant a
// link cannot have the terminal read, replace or clean up files elsewhere.
//
// Returns the path reached, which is no link (it may not exist), or nullopt for a refused link;
// then refusal (if given) says which link leads where.
std::optional<std::string> followInstalledLinks(const std::string& path,
                                                std::string* refusal = nullptr);

}  // namespace plat
