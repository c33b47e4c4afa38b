#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace test {

// kitchen-server as its own process on a free loopback port, with the admin requests that flip
// its fault switches and read what it has served.
class KitchenServerProcess final {
public:
    using Switches = std::vector<std::pair<std::string, std::string>>;

    // Starts program with --port 0 --print-code --admin and args (--db, --provision, --delay, ...)
    // and waits for it to say where it listens. Raises std::runtime_error when it does not.
    KitchenServerProcess(const std::string& program, std::vector<std::string> args);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", as the server prints it.
    const std::string& url() const { return url_; }
    const std::string& authCode() const { return authCode_; }

    // POSTs the switches to /__admin (name "delay", "fail", "broken" or "clear" and its value);
    // returns the calls served per method. Raises std::runtime_error when it is refused.
    std::map<std::string, long> admin(const Switches& switches);
    void delay(const std::string& method, int ms);
    void clearDelay(const std::string& method);
    // Calls served to method so far; a call is counted when it arrives, before any delay.
    long served(const std::string& method);

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string url_;
    std::string authCode_;
    // The delays in force: reading the counts takes a switch, so it sets these again.
    std::map<std::string, int> delays_;
};

}  // namespace test
