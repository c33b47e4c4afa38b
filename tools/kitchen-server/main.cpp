// kitchen-server: the reference kitchen server for the terminal's demo and end-to-end tests.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kitchen-server/command_line.h"
#include "kitchen-server/faults.h"
#include "kitchen-server/kitchen_server.h"
#include "kitchen-server/provisioning.h"
#include "kitchen-server/simulator.h"
#include "kitchen-server/store.h"

int main(int argc, char** argv) {
    kitchen::Options options;
    try {
        options = kitchen::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const kitchen::UsageError& e) {
        std::cerr << "kitchen-server: " << e.what() << "\n\n" << kitchen::kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kitchen::kUsage;
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        kitchen::Store store(options.dbPath);
        kitchen::FaultSwitches faults;
        for (const kitchen::FaultChange& change : options.faults) {
            faults.apply(change);
        }
        const auto server =
            options.certPath.empty()
                ? std::make_unique<kitchen::KitchenServer>(store, faults)
                : std::make_unique<kitchen::KitchenServer>(
                      store, faults, kitchen::TlsFiles{options.certPath, options.keyPath});
        // stderr, not stdout: scripts read stdout up to the "listening on" line and may stop
        // reading there, and one whole line a write keeps concurrent calls' lines apart.
        server->setCallLogger([](const std::string& line) {
            const std::string whole = "kitchen-server: " + line + "\n";
            std::fputs(whole.c_str(), stderr);
        });
        server->allowAdmin(options.admin);
        server->start(options.port);

        // Everything a script may want is in place before the line that says the server is up.
        if (!options.provisionPath.empty()) {
            kitchen::writeProvisioning(
                options.provisionPath,
                kitchen::demoProvisioning(store, server->url(), kitchen::systemClock()));
        }
        if (options.printCode) {
            std::cout << "authorisation code: " << store.demoCredentials().authCode << '\n';
        }
        std::cout << "listening on " << server->url() << std::endl;

        std::optional<kitchen::Simulator> simulator;
        if (options.simulateSeconds > 0) {
            simulator.emplace(store, std::chrono::seconds(options.simulateSeconds));
        }
        int signal = 0;
        sigwait(&stopSignals, &signal);
        simulator.reset();
        server->stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kitchen-server: " << e.what() << '\n';
        return 1;
    }
}
