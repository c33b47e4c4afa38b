// The readers that turn server replies into records: what each takes from a good reply, and what
// it makes of a refused, broken or half-complete one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/uReplies.h"
#include "server/uVar.h"

namespace {

using ::testing::IsEmpty;

// The code goes in as raw JSON, so the caller picks its type: "9000" makes a number and "\"9000\""
// a string. The message is fixed to "m", which the assignment cases expect back.
std::string Envelope(const std::string& code, const std::string& privateResponse) {
    return R"({"public_response":{"code":)" + code + R"(,"msg":"m"},"private_response":)" +
           privateResponse + "}";
}

// The call log is shared by the process; emptied on both sides, it carries no failure counts from
// one test to another.
class Replies : public ::testing::Test {
protected:
    Replies() { CallLog().Clear(); }
    ~Replies() override { CallLog().Clear(); }
};

// The comparison is on text, not on value: a space, a leading zero or a decimal part is enough to
// fail.
TEST(SuccessCode, OnlyTheExactText) {
    EXPECT_TRUE(IsSuccessCode("9000"));
    for (const char* code : {"", "9001", " 9000", "9000 ", "09000", "9000.0"}) {
        EXPECT_FALSE(IsSuccessCode(code)) << code;
    }
}

// -------------------------------------------------------------------------------------------
// The board's device list

struct StationRow {
    std::string code;
    std::string name;
    // True when the devices list came as a JSON string and so was kept as text, false when it came
    // as an array.
    bool asText;

    // Lets EXPECT_EQ compare whole vectors of rows.
    bool operator==(const StationRow&) const = default;
};

std::vector<StationRow> Rows(const TDeviceListReply& reply) {
    std::vector<StationRow> out;
    for (const TStationReply& s : reply.stations) {
        out.push_back({s.groupcode, s.groupname, s.devicesText.has_value()});
    }
    return out;
}

// Keeps two results apart: accepted says that the success code was there, complete that every
// station could be read. A reply can be accepted and still incomplete, and then holds the stations
// before the gap.
TEST_F(Replies, DeviceListOutcomes) {
    struct Case {
        const char* name;
        std::string reply;
        bool accepted;
        bool complete;
        std::vector<StationRow> stations;
    };
    // Codes and names are taken as text, so the number 7 reads as "7" and a null name as "null".
    // Reading stops at the first station that lacks a member: with B short of its list, A stays,
    // and C is left out although it is whole.
    const Case cases[] = {
        {"two stations, numeric code",
         Envelope("9000", R"({"group_list":[
            {"groupcode":7,"groupname":"A","devices_list":[]},
            {"groupcode":"B","groupname":null,"devices_list":[{"devicecode":"1"}]}]})"),
         true,
         true,
         {{"7", "A", false}, {"B", "null", false}}},
        {"numeric success code", Envelope("9000", R"({"group_list":[]})"), true, true, {}},
        {"list sent as a JSON string",
         Envelope("\"9000\"", R"({"group_list":[{"groupcode":"A","groupname":"甲",)"
                              R"("devices_list":"[{\"devicecode\":\"1\"}]"}]})"),
         true,
         true,
         {{"A", "甲", true}}},
        {"other code", Envelope("\"9001\"", R"({"group_list":[]})"), false, false, {}},
        {"broken JSON", R"({"public_response":)", false, false, {}},
        {"empty", "", false, false, {}},
        {"no code", R"({"public_response":{},"private_response":{}})", false, false, {}},
        {"html page", "<html></html>", false, false, {}},
        {"no group list", Envelope("\"9000\"", "{}"), true, false, {}},
        {"station without a list",
         Envelope("\"9000\"", R"({"group_list":[
            {"groupcode":"A","groupname":"a","devices_list":[]},
            {"groupcode":"B","groupname":"b"},
            {"groupcode":"C","groupname":"c","devices_list":[]}]})"),
         true,
         false,
         {{"A", "a", false}}},
        {"station without a name",
         Envelope("\"9000\"", R"({"group_list":[
            {"groupcode":"A","devices_list":[]}]})"),
         true,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDeviceListReply reply = ReadDeviceList(c.reply);
        EXPECT_EQ(reply.accepted, c.accepted);
        EXPECT_EQ(reply.complete, c.complete);
        EXPECT_EQ(Rows(reply), c.stations);
    }
}

// The device values of a station refer to the parsed document kept in the reply. Moving the reply
// must keep them usable, so they are read after the move.
TEST_F(Replies, StationsPointIntoTheKeptDocument) {
    TDeviceListReply moved = ReadDeviceList(Envelope("\"9000\"", R"({"group_list":[
        {"groupcode":"A","groupname":"a","devices_list":[{"devicecode":"D1"}]},
        {"groupcode":"B","groupname":"b","devices_list":"[]"}]})"));
    const TDeviceListReply reply = std::move(moved);
    ASSERT_EQ(reply.stations.size(), 2u);
    EXPECT_EQ(reply.stations[0].devices.at(0)["devicecode"].text(), "D1");
    // Fatal, since the next line dereferences the optional.
    ASSERT_TRUE(reply.stations[1].devicesText.has_value());
    EXPECT_EQ(*reply.stations[1].devicesText, "[]");
}

// The registry reads through the ANSI code page; the board passes the bytes on as they came.
TEST_F(Replies, OnlyTheRegistryReplacesInvalidUtf8) {
    // Ordinary literals, because a raw string would keep \xff as four characters instead of making
    // the single invalid byte.
    const std::string reply =
        Envelope("\"9000\"",
                 "{\"group_list\":[{\"groupcode\":\"1\",\"groupname\":\"A\xff\","
                 "\"devices_list\":[]}]}");
    std::vector<TgroupItem> groups;
    std::vector<TdeviceItem> devices;
    ASSERT_TRUE(ReadDevices(reply, groups, devices));
    ASSERT_EQ(groups.size(), 1u);
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(groups[0].groupname, "A\xEF\xBF\xBD");

    const TDeviceListReply board = ReadDeviceList(reply);
    ASSERT_EQ(board.stations.size(), 1u);
    // The same reply read for the board keeps the byte 0xFF.
    EXPECT_EQ(board.stations[0].groupname, "A\xff");
}

// Two ways to fail: cut-off JSON and a foreign code return false, while a page that is not JSON at
// all throws. Callers have to handle both, and in each case the vectors stay as they were.
TEST_F(Replies, RegistryRefusalsAppendNothingAndMissingCodesRaise) {
    std::vector<TgroupItem> groups;
    std::vector<TdeviceItem> devices;
    EXPECT_FALSE(ReadDevices(R"({"public_response":)", groups, devices));
    EXPECT_FALSE(ReadDevices(Envelope("\"1\"", R"({"group_list":[]})"), groups, devices));
    EXPECT_THROW(ReadDevices("<html></html>", groups, devices), plat::JsonError);
    EXPECT_THAT(groups, IsEmpty());
    EXPECT_THAT(devices, IsEmpty());
}

// -------------------------------------------------------------------------------------------
// The dish catalogue

std::string DishReply(const std::string& code, const std::string& classCount,
                      const std::string& dishCount, const std::string& dishes) {
    // Both counts go in as raw JSON, so a case can pass a number, a quoted text or nonsense. The
    // lists stay fixed at two classes and one subclass, whatever the counts claim.
    return Envelope(code, R"({"dishclasscount":)" + classCount + R"(,"dishclasslist":[
        {"dishclasscode":"C1","dishclassname":"热菜"},
        {"dishclasscode":2,"dishclassname":"凉菜"}],
        "dishsubclasscount":"1","dishsubclasslist":[
        {"dishsubclasscode":"S1","dishsubclassname":"炒","dishclasscode":"C1"}],
        "dishcount":)" + dishCount +
                              R"(,"dishlist":)" + dishes + "}");
}

// Mixes the forms a server may send: a price as number and as text, a class code as text and as
// number, and an empty subclass code.
const std::string kTwoDishes = R"([
    {"dishcode":"D1","dishname":"宫保鸡丁","dishprice":28.5,"dishclasscode":"C1",
     "dishsubclasscode":"S1"},
    {"dishcode":"D2","dishname":"拍黄瓜","dishprice":"12.00","dishclasscode":2,
     "dishsubclasscode":""}])";

// The three lists are read in turn, classes, subclasses, dishes, and the counts decide how many
// entries are taken. A failure ends the reading but keeps what was read before it.
TEST_F(Replies, DishListCountsAndFailures) {
    struct Case {
        const char* name;
        std::string reply;
        bool read;
        std::size_t classes;
        std::size_t subClasses;
        std::size_t dishes;
    };
    // A count of 3 over two classes takes both and fails on the third, hence 2, 0, 0. "+2" reads
    // as 2, while "2x", 1.5 and -1 take no entries and are no failure. A dish without a price
    // stops the list after the one before it.
    const Case cases[] = {
        {"all", DishReply("\"9000\"", "2", "2", kTwoDishes), true, 2, 1, 2},
        {"counts as text with a plus", DishReply("\"9000\"", "\"+2\"", "\"1\"", kTwoDishes), true,
         2, 1, 1},
        {"counts not whole numbers read as none",
         DishReply("\"9000\"", "\"2x\"", "1.5", kTwoDishes), true, 0, 1, 0},
        {"negative count", DishReply("\"9000\"", "-1", "2", kTwoDishes), true, 0, 1, 2},
        {"count past the list keeps what came before", DishReply("\"9000\"", "3", "2", kTwoDishes),
         false, 2, 0, 0},
        {"dish without a price", DishReply("\"9000\"", "2", "2", R"([
            {"dishcode":"D1","dishname":"n","dishprice":1,"dishclasscode":"C1",
             "dishsubclasscode":"S1"},
            {"dishcode":"D2","dishname":"n","dishclasscode":"C1","dishsubclasscode":"S1"}])"),
         false, 2, 1, 1},
        {"absent count", Envelope("\"9000\"", "{}"), false, 0, 0, 0},
        {"other code", DishReply("\"9001\"", "2", "2", kTwoDishes), false, 0, 0, 0},
        {"cut-off JSON", R"({"public_response":)", false, 0, 0, 0},
        {"no code", R"({"private_response":{}})", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so the sizes cannot include entries from the one before.
        TDishListReply dishes;
        EXPECT_EQ(ReadDishes(c.reply, dishes), c.read);
        EXPECT_EQ(dishes.classes.size(), c.classes);
        EXPECT_EQ(dishes.subClasses.size(), c.subClasses);
        EXPECT_EQ(dishes.dishes.size(), c.dishes);
    }
}

// Values keep the text they were sent with: the number 28.5 gives "28.5", the string "12.00" keeps
// its zeros, and the numeric class code 2 becomes "2" and so compares with text codes.
TEST_F(Replies, DishFieldsAsTheirText) {
    TDishListReply list;
    ASSERT_TRUE(ReadDishes(DishReply("\"9000\"", "2", "2", kTwoDishes), list));
    EXPECT_EQ(list.classes[1].dishclasscode, "2");
    EXPECT_EQ(list.classes[1].dishclassname, "凉菜");
    EXPECT_EQ(list.subClasses[0].dishclasscode, "C1");
    EXPECT_EQ(list.subClasses[0].dishsubclasscode, "S1");
    EXPECT_EQ(list.dishes[0].dishprice, "28.5");
    EXPECT_EQ(list.dishes[1].dishprice, "12.00");
    EXPECT_EQ(list.dishes[1].dishclasscode, "2");
    EXPECT_EQ(list.dishes[1].dishsubclasscode, "");
}

// -------------------------------------------------------------------------------------------
// Assigning a dish

TEST(AssignRequest, OneDeviceAndDishAsJsonStrings) {
    // The quote inside the device code must come out escaped, or it would end the JSON string
    // early.
    EXPECT_EQ(AssignRequest("D\"1", "3005"),
              R"({"devicedish":[{"devicecode":"D\"1","dishcode":"3005"}]})");
}

// A success code in the envelope is not enough: the result of the device entry decides between
// Assigned and Refused. With any other envelope code, the envelope's own message is the one told.
TEST_F(Replies, AssignmentOutcomes) {
    using TResult = TAssignReply::TResult;
    struct Case {
        const char* name;
        std::string reply;
        TResult result;
        // Filled for refusals; the other results leave it empty, even when the device sent a
        // message such as "ok".
        std::string sMsg;
    };
    // SystemError stands for cut-off JSON and for an empty device list. Unreadable stands for
    // replies that parse but lack something the reader needs, such as a code, a result, a message
    // or the device array. A refusal without a message therefore counts as Unreadable, not as
    // Refused.
    const Case cases[] = {
        {"assigned", Envelope("\"9000\"", R"({"devicedish":[{"result":"9000","resultmsg":"ok"}]})"),
         TResult::Assigned, ""},
        {"device refused", Envelope("9000", R"({"devicedish":[{"result":9001,"resultmsg":"忙"}]})"),
         TResult::Refused, "忙"},
        {"envelope refused", Envelope("\"1001\"", "{}"), TResult::Refused, "m"},
        {"numeric message", R"({"public_response":{"code":"1001","msg":42},"private_response":{}})",
         TResult::Refused, "42"},
        {"cut-off JSON", R"({"public_response":)", TResult::SystemError, ""},
        {"no devices", Envelope("\"9000\"", R"({"devicedish":[]})"), TResult::SystemError, ""},
        {"refused without a message",
         R"({"public_response":{"code":"1001"},"private_response":{}})", TResult::Unreadable, ""},
        {"device result without a message",
         Envelope("\"9000\"", R"({"devicedish":[{"result":"1"}]})"), TResult::Unreadable, ""},
        {"device without a result", Envelope("\"9000\"", R"({"devicedish":[{"resultmsg":"x"}]})"),
         TResult::Unreadable, ""},
        {"no device list", Envelope("\"9000\"", "{}"), TResult::Unreadable, ""},
        {"device list not an array", Envelope("\"9000\"", R"({"devicedish":{}})"),
         TResult::Unreadable, ""},
        {"no code", R"({"private_response":{}})", TResult::Unreadable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAssignReply answer = ReadAssignment(c.reply);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.sMsg, c.sMsg);
    }
}

}  // namespace
