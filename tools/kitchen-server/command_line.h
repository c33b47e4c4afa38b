#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kitchen-server/faults.h"

namespace kitchen {

// A command line that cannot be followed; the message says why.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Where the server listens unless told otherwise, so that a SYSTEM.INI it wrote stays right
// after a restart.
inline constexpr int kDefaultPort = 18090;

struct Options {
    int port = kDefaultPort;
    std::string dbPath = "kitchen.db";
    std::string provisionPath;  // empty: write none
    // Both set: serve https with this PEM certificate (chain) and key; both empty: http.
    std::string certPath;
    std::string keyPath;
    bool printCode = false;
    int simulateSeconds = 0;  // 0: the kitchen stands still
    std::vector<FaultChange> faults;
    // Take the admin request that changes the fault switches while running.
    bool admin = false;
    bool help = false;
};

// Reads the arguments after the program name; raises UsageError.
Options parseCommandLine(const std::vector<std::string>& args);

extern const std::string_view kUsage;

}  // namespace kitchen
