#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/document.h"
#include "server/uVar.h"

// The server's replies turned into plain records, so that the screens only put them into widgets.
// Each reader notes its call in CallLog(): a failure as soon as it is seen, success once the
// reply has been read (the board's device list: once the board has taken it in).

// Appends the stations and devices of a device list reply, read through the ANSI code page.
// False for a reply that reads as no JSON or whose code is not the success code; reading errors
// are raised after what was read before them has been appended.
bool ReadDevices(const std::string& sReply, std::vector<TgroupItem>& groups,
                 std::vector<TdeviceItem>& devices);

// One station of the device list as the board's panels take it. devices points into the
// document of the TDeviceListReply that holds it; a list the server sent as a JSON string is
// devicesText instead. TDeviceReader (server/uDevices.h) reads either.
struct TStationReply {
    std::string groupcode;
    std::string groupname;
    plat::json::Node devices;
    std::optional<std::string_view> devicesText;
};

// The device list as the board reads it, stations in reply order. Not accepted: unreadable or
// another code. Accepted but not complete: a station could not be read (an absent code, name or
// list); stations holds the ones before it.
struct TDeviceListReply {
    bool accepted = false;
    bool complete = false;
    // Accepted but not complete: what could not be read (it is in the log already).
    std::string failure;
    std::vector<TStationReply> stations;
    std::optional<plat::json::Document> document;
};
TDeviceListReply ReadDeviceList(const std::string& sReply);

struct TDishClassItem {
    std::string dishclasscode;
    std::string dishclassname;
};

struct TDishSubClassItem {
    std::string dishsubclasscode;
    std::string dishsubclassname;
    std::string dishclasscode;
};

struct TDishItem {
    std::string dishcode;
    std::string dishname;
    std::string dishprice;
    std::string dishclasscode;
    std::string dishsubclasscode;
};

// The dish catalogue: as many entries of each list as its count member says.
struct TDishListReply {
    std::vector<TDishClassItem> classes;
    std::vector<TDishSubClassItem> subClasses;
    std::vector<TDishItem> dishes;
};

// Fills dishes from a dish list reply. False for a reply without the success code, or one whose
// lists end before their counts or lack a member; the entries read before that point stay.
bool ReadDishes(const std::string& sReply, TDishListReply& dishes);

// The request that assigns one dish to one device.
std::string AssignRequest(const std::string& sDeviceCode, const std::string& sDishCode);

// What the server made of an assignment. Refused carries the server's message (the envelope's or
// the device's); SystemError is a reply that is no JSON or lists no device; Unreadable is any
// other reply that lacks what the answer needs.
struct TAssignReply {
    enum class TResult { Assigned, Refused, SystemError, Unreadable };
    TResult result = TResult::Unreadable;
    std::string sMsg;
};
TAssignReply ReadAssignment(const std::string& sReply);
