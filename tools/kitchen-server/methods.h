/*
 * Names the five service methods a call may ask for and tests whether a given name is one of them.
 */
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kitchen {

inline constexpr std::string_view kAuthToken = "korvanthel.auth.token";
inline constexpr std::string_view kServerTime = "korvanthel.auth.getservertime";
inline constexpr std::string_view kDevicesList = "korvanthel.devices.list";
inline constexpr std::string_view kDishesList = "korvanthel.dishs.list";
inline constexpr std::string_view kSetDeviceDish = "korvanthel.dishs.setdevicedish";

// The list isKnownMethod searches: a name missing here counts as unknown even if it has a constant
// above.
inline constexpr std::array<std::string_view, 5> kMethods = {
    kAuthToken, kServerTime, kDevicesList, kDishesList, kSetDeviceDish,
};

inline bool isKnownMethod(std::string_view name) {
    return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

}  // namespace kitchen
