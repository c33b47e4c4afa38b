#pragma once

#include <string>

// The server's methods, by the names that the requests carry and that the call log's failure and
// recovery lines pair up: one spelling for every caller.
inline const std::string kTokenMethod = "korvanthel.auth.token";
inline const std::string kServerTimeMethod = "korvanthel.auth.getservertime";
inline const std::string kDevicesMethod = "korvanthel.devices.list";
inline const std::string kDishesMethod = "korvanthel.dishs.list";
inline const std::string kAssignMethod = "korvanthel.dishs.setdevicedish";
