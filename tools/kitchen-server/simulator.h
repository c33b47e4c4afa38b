#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "kitchen-server/store.h"

namespace kitchen {

// Moves the kitchen on every interval (Store::simulateStep), so that the terminal's board has
// changes to follow. Runs on a thread of its own until destroyed.
class Simulator final {
public:
    Simulator(Store& store, std::chrono::seconds interval);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

private:
    void run();

    Store& store_;
    const std::chrono::seconds interval_;
    std::mt19937 rng_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace kitchen
