// Reading a station's devices for the board's tiles: each member's text as the JSON reader gives
// it (a repeated name holds its last value), and strings viewed in the document, not copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/value.h"
#include "server/uDevices.h"
#include "server/uReplies.h"

namespace {

using enum TDeviceMember;

constexpr const char* kDevice =
    R"({"devicecode":"17","devicename":"一号柜","devicestate":1,"dishcode":"D1",)"
    R"("dishname":"宫保鸡丁","dishprice":18.5,"makecount":null,"inventorycount":[1,{"a":2}],)"
    R"("devicename":"二号柜","extra":"x"})";

TEST(DeviceReader, EachMemberReadsAsItsJsonText) {
    TDeviceReader devices(std::string("[") + kDevice + "]");
    ASSERT_TRUE(devices.Readable());
    ASSERT_TRUE(devices.Next());
    EXPECT_TRUE(devices.Complete());
    const struct {
        TDeviceMember member;
        const char* text;
    } kCases[] = {
        {Code, "17"},           {Name, "二号柜"}, {State, "1"},        {DishCode, "D1"},
        {DishName, "宫保鸡丁"}, {Price, "18.5"},  {MakeCount, "null"}, {Inventory, "[1,{\"a\":2}]"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(devices.Text(c.member), c.text) << static_cast<int>(c.member);
    }
    EXPECT_EQ(devices.CodeValue(), 17);
    EXPECT_FALSE(devices.NoPrice());
    EXPECT_TRUE(devices.NoMakeCount());
    EXPECT_FALSE(devices.Next());
}

TEST(DeviceReader, StringsAreViewsIntoTheReply) {
    const TDeviceListReply reply = ReadDeviceList(
        R"({"public_response":{"code":"9000","msg":""},"private_response":{"group_list":[)"
        R"({"groupcode":"G1","groupname":"热菜区","devices_list":[)" +
        std::string(kDevice) + "]}]}}");
    ASSERT_EQ(reply.stations.size(), 1u);
    TDeviceReader devices(reply.stations[0]);
    ASSERT_TRUE(devices.Next());
    const std::string_view name = devices.Text(Name);
    EXPECT_EQ(name.data(), reply.stations[0].devices.at(0)["devicename"].value().string().data());
}

TEST(DeviceReader, MissingMembersAndOtherKinds) {
    // A device that is no object has no members; an absent member raises when its text is read.
    TDeviceReader devices(R"([7, {"devicecode":"3"}])");
    ASSERT_TRUE(devices.Next());
    EXPECT_FALSE(devices.Complete());
    EXPECT_THROW(devices.Text(Code), plat::JsonError);
    ASSERT_TRUE(devices.Next());
    EXPECT_FALSE(devices.Complete());
    EXPECT_EQ(devices.Text(Code), "3");
    EXPECT_THROW(devices.Text(Price), plat::JsonError);
    EXPECT_FALSE(devices.Next());

    // A list sent as an object reads its members' values in order; any other kind has no devices.
    TDeviceReader object(R"({"a":{"devicecode":"1"},"b":{"devicecode":"2"}})");
    ASSERT_TRUE(object.Next());
    EXPECT_EQ(object.Text(Code), "1");
    ASSERT_TRUE(object.Next());
    EXPECT_EQ(object.Text(Code), "2");
    EXPECT_FALSE(object.Next());
    TDeviceReader number("5");
    EXPECT_FALSE(number.Next());

    // Text that reads as no JSON is no list at all, not an empty one.
    EXPECT_FALSE(TDeviceReader("[").Readable());
    EXPECT_TRUE(TDeviceReader("[]").Readable());
}

}  // namespace
