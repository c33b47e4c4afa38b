#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kitchen-server/sqlite.h"

namespace kitchen {

// What a terminal needs to talk to this server as the demo application.
struct Credentials {
    std::string appId;
    std::string signKey;
    std::string authCode;
};

struct DeviceRecord {
    std::string code;
    std::string name;
    bool online = false;
    std::string dishCode;  // empty: no dish assigned
    std::string dishName;
    std::optional<double> dishPrice;
    std::optional<std::int64_t> makeCount;
    std::int64_t inventoryCount = 0;
};

struct StationRecord {
    std::string code;
    std::string name;
    std::vector<DeviceRecord> devices;
};

struct DishClassRecord {
    std::string code;
    std::string name;
};

struct DishSubclassRecord {
    std::string code;
    std::string classCode;
    std::string name;
};

struct DishRecord {
    std::string code;
    std::string name;
    std::string classCode;
    std::string subclassCode;  // empty for dishes filed under their class only
    std::optional<double> price;
};

struct Catalogue {
    std::vector<DishClassRecord> classes;
    std::vector<DishSubclassRecord> subclasses;
    std::vector<DishRecord> dishes;
};

enum class AssignResult { Assigned, NoSuchDevice, NoSuchDish };

// The kitchen in one SQLite file: applications and their keys, authorisation codes, tokens,
// stations with their devices, and the dish catalogue. Safe to use from several threads.
class Store final {
public:
    // Opens the file; one that is missing (or holds no store yet) is created with mode 0600 and
    // seeded with the demo kitchen and freshly generated credentials.
    explicit Store(const std::string& path);

    Credentials demoCredentials() const;

    std::optional<std::string> signKey(std::string_view appId) const;
    void addAuthCode(std::string_view appId, std::string_view code);
    bool isAuthCode(std::string_view appId, std::string_view code) const;

    // A new random token for appId, valid for a year from now; tokens issued before stay valid.
    std::string issueToken(std::string_view appId, std::time_t now);
    bool isValidToken(std::string_view appId, std::string_view token, std::time_t now) const;

    // Stations and their devices in board order.
    std::vector<StationRecord> stations() const;
    Catalogue catalogue() const;

    // Assigns each (device code, dish code) pair in one transaction: the device takes the dish's
    // code, name and price. One result per pair, in order.
    std::vector<AssignResult> assign(const std::vector<std::pair<std::string, std::string>>& pairs);

    // One step of a busy kitchen: a few make counts move and one device goes on- or offline.
    void simulateStep(std::mt19937& rng);

private:
    mutable std::mutex mutex_;
    mutable Database db_;
};

}  // namespace kitchen
