#pragma once

#include <ctime>
#include <string>

#include "kitchen-server/store.h"

namespace kitchen {

// The terminal's connection settings, by their SYSTEM.INI key names.
struct Provisioning {
    std::string url;
    std::string appId;
    std::string signKey;
    std::string sCode;
    std::string sToken;
    std::string sdateTime;
};

// Settings for a terminal of the demo application at url: its code, a token freshly issued
// for it and that token's expiry as the terminal writes it, a year from now.
Provisioning demoProvisioning(Store& store, const std::string& url, std::time_t now);

// Writes the settings into the [SYSTEM] section of path, mode 0600. A missing file is created;
// every other line of an existing one is kept. Raises plat::ProfileError or std::system_error when
// it cannot write.
void writeProvisioning(const std::string& path, const Provisioning& settings);

}  // namespace kitchen
