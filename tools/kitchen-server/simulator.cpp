#include "kitchen-server/simulator.h"

#include <iostream>

namespace kitchen {

Simulator::Simulator(Store& store, std::chrono::seconds interval)
    : store_(store),
      interval_(interval),
      rng_(std::random_device{}()),
      thread_([this] { run(); }) {}

Simulator::~Simulator() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Simulator::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        // A step the store refuses (disk full, file locked) is skipped; the next may succeed.
        try {
            store_.simulateStep(rng_);
        } catch (const StoreError& e) {
            std::cerr << "kitchen-server: simulation step skipped: " << e.what() << '\n';
        }
    }
}

}  // namespace kitchen
