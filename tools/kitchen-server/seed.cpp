/*
 * Builds a demo kitchen in an empty database from constant tables held in this source.
 * createDemoKitchen creates the schema, then inserts stations, dish classes, subclasses, dishes
 * and devices, one prepared statement per table. That order matters: rows come after those they
 * refer to, and a device's dish name and price are looked up in the dishes already inserted. The
 * apps, auth_codes and tokens tables are created here but get no rows.
 */
#include "kitchen-server/seed.h"

#include <cstdint>
#include <optional>

namespace kitchen {

namespace {

// Plain CREATE TABLE, so running it where these tables already exist is an error.
// dishes.subclass_code and devices.dish_code carry no REFERENCES because both may be '', for a
// dish without a subclass and a device without a dish. The nullable columns price, dish_price and
// make_count tell "none" apart from zero.
constexpr const char* kSchema = R"sql(
CREATE TABLE apps (
  app_id TEXT PRIMARY KEY,
  sign_key TEXT NOT NULL
);
CREATE TABLE auth_codes (
  code TEXT NOT NULL,
  app_id TEXT NOT NULL REFERENCES apps (app_id),
  PRIMARY KEY (app_id, code)
);
CREATE TABLE tokens (
  token TEXT PRIMARY KEY,
  app_id TEXT NOT NULL REFERENCES apps (app_id),
  expires_at INTEGER NOT NULL
);
CREATE TABLE stations (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE dish_classes (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE dish_subclasses (
  code TEXT PRIMARY KEY,
  class_code TEXT NOT NULL REFERENCES dish_classes (code),
  name TEXT NOT NULL
);
CREATE TABLE dishes (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  class_code TEXT NOT NULL REFERENCES dish_classes (code),
  subclass_code TEXT NOT NULL,
  price REAL
);
CREATE TABLE devices (
  code TEXT PRIMARY KEY,
  station_code TEXT NOT NULL REFERENCES stations (code),
  name TEXT NOT NULL,
  position INTEGER NOT NULL,
  online INTEGER NOT NULL,
  dish_code TEXT NOT NULL,
  dish_name TEXT NOT NULL,
  dish_price REAL,
  make_count INTEGER,
  inventory_count INTEGER NOT NULL
);
)sql";

// Row shape shared by stations and dish classes. A station's position is not stored here; it comes
// from its place in the array.
struct Named {
    const char* code;
    const char* name;
};

// classCode must be a code in kClasses, since the column it fills references dish_classes.
struct Subclass {
    const char* code;
    const char* classCode;
    const char* name;
};

// Live seafood, roast goose and the daily soup go at the market price: the catalogue has none.
constexpr std::optional<double> kMarketPrice = std::nullopt;

// subclassCode is "" for a dish filed directly under its class, such as 1014; it is never null, as
// the column is NOT NULL. An unset price is stored as NULL.
struct Dish {
    const char* code;
    const char* name;
    const char* classCode;
    const char* subclassCode;
    std::optional<double> price;
};

// One device row without its name, dish name and dish price, which the insert works out from code
// and dishCode.
struct Device {
    const char* code;
    const char* stationCode;
    bool online;
    const char* dishCode;  // "" for an idle device
    // Unset is not the same as 0: idle devices have no count, device 104 has a count of 0, and
    // device 505 holds a dish but has no count.
    std::optional<std::int64_t> makeCount;
    std::int64_t inventoryCount;
};

// Array order gives the stored position, so moving an entry changes its position: "1" gets 0 and
// "5" gets 4.
constexpr Named kStations[] = {
    {"1", "热菜档"}, {"2", "凉菜档"}, {"3", "面点档"}, {"4", "汤羹档"}, {"5", "烧腊档"},
};

constexpr Named kClasses[] = {
    {"01", "热菜"}, {"02", "凉菜"}, {"03", "主食"}, {"04", "汤羹"}, {"05", "烧腊"}, {"06", "饮品"},
};

// The first two digits of each code repeat its class code, as in "0302" under "03".
constexpr Subclass kSubclasses[] = {
    {"0101", "01", "川湘风味"}, {"0102", "01", "粤式小炒"}, {"0103", "01", "家常小炒"},
    {"0201", "02", "素凉菜"},   {"0202", "02", "荤凉菜"},   {"0301", "03", "面食"},
    {"0302", "03", "炒饭炒粉"}, {"0303", "03", "点心"},     {"0401", "04", "炖汤"},
    {"0402", "04", "羹"},       {"0501", "05", "烧味"},     {"0502", "05", "卤味"},
    {"0503", "05", "白切"},     {"0601", "06", "茶饮"},     {"0602", "06", "果汁"},
    {"0603", "06", "酒水"},
};

// The first digit of a code matches the class: 3005 belongs to "03". That is a convention of the
// data; classCode is what gets stored, so a new dish needs both to agree.
constexpr Dish kDishes[] = {
    {"1001", "宫保鸡丁", "01", "0101", 38.00},
    {"1002", "麻婆豆腐", "01", "0101", 22.00},
    {"1003", "水煮鱼", "01", "0101", 68.00},
    {"1004", "回锅肉", "01", "0101", 42.00},
    {"1005", "剁椒鱼头", "01", "0101", 88.00},
    {"1006", "豉汁蒸排骨", "01", "0102", 36.00},
    {"1007", "清蒸石斑鱼", "01", "0102", kMarketPrice},
    {"1008", "蚝油生菜", "01", "0102", 18.00},
    {"1009", "椒盐濑尿虾", "01", "0102", kMarketPrice},
    {"1010", "番茄炒蛋", "01", "0103", 18.00},
    {"1011", "鱼香肉丝", "01", "0103", 32.00},
    {"1012", "红烧肉", "01", "0103", 48.00},
    {"1013", "地三鲜", "01", "0103", 26.00},
    {"1014", "酸辣土豆丝", "01", "", 16.00},
    {"2001", "拍黄瓜", "02", "0201", 12.00},
    {"2002", "凉拌木耳", "02", "0201", 16.00},
    {"2003", "皮蛋豆腐", "02", "0201", 14.00},
    {"2004", "老醋花生", "02", "0201", 12.50},
    {"2005", "夫妻肺片", "02", "0202", 32.00},
    {"2006", "口水鸡", "02", "0202", 36.00},
    {"2007", "蒜泥白肉", "02", "0202", 30.00},
    {"2008", "凉拌海蜇", "02", "0202", 28.00},
    {"3001", "担担面", "03", "0301", 18.00},
    {"3002", "牛肉拉面", "03", "0301", 28.00},
    {"3003", "炸酱面", "03", "0301", 20.00},
    {"3004", "葱油饼", "03", "0301", 8.50},
    {"3005", "扬州炒饭", "03", "0302", 22.00},
    {"3006", "干炒牛河", "03", "0302", 26.00},
    {"3007", "白米饭", "03", "", 3.00},
    {"3008", "虾饺", "03", "0303", 26.00},
    {"3009", "叉烧包", "03", "0303", 15.00},
    {"3010", "小笼包", "03", "0303", 18.00},
    {"3011", "生煎包", "03", "0303", 16.00},
    {"4001", "老火靓汤", "04", "0401", 38.00},
    {"4002", "冬瓜排骨汤", "04", "0401", 32.00},
    {"4003", "花胶鸡汤", "04", "0401", kMarketPrice},
    {"4004", "佛跳墙", "04", "0401", 198.00},
    {"4005", "西湖牛肉羹", "04", "0402", 28.00},
    {"4006", "酸辣汤", "04", "0402", 18.00},
    {"4007", "番茄蛋花汤", "04", "0402", 15.00},
    {"4008", "银耳莲子羹", "04", "0402", 16.00},
    {"5001", "蜜汁叉烧", "05", "0501", 48.00},
    {"5002", "脆皮烧肉", "05", "0501", 52.00},
    {"5003", "烧鹅", "05", "0501", kMarketPrice},
    {"5004", "烧鸭", "05", "0501", 46.00},
    {"5005", "卤水鹅掌", "05", "0502", 38.00},
    {"5006", "卤牛腱", "05", "0502", 42.00},
    {"5007", "卤水拼盘", "05", "0502", 68.00},
    {"5008", "白切鸡", "05", "0503", 58.00},
    {"5009", "豉油鸡", "05", "0503", 56.00},
    {"6001", "菊花茶", "06", "0601", 10.00},
    {"6002", "普洱茶", "06", "0601", 15.00},
    {"6003", "柠檬茶", "06", "", 12.00},
    {"6004", "鲜榨橙汁", "06", "0602", 18.00},
    {"6005", "酸梅汤", "06", "0602", 8.00},
    {"6006", "椰汁", "06", "0602", 10.00},
    {"6007", "啤酒", "06", "0603", 12.00},
    {"6008", "米酒", "06", "0603", 15.50},
};

// Devices are named after their code ("保温台101"); the codes group by station. One a line:
// clang-format off
constexpr Device kDevices[] = {
    {"101", "1", true, "1001", 12, 20},
    {"102", "1", true, "1003", 5, 8},
    {"103", "1", true, "1007", 3, 4},
    {"104", "1", false, "1011", 0, 6},
    {"105", "1", true, "1012", 8, 10},
    {"106", "1", true, "", std::nullopt, 0},
    {"201", "2", true, "2001", 15, 30},
    {"202", "2", true, "2005", 6, 12},
    {"203", "2", false, "2006", 2, 5},
    {"204", "2", true, "2004", 9, 18},
    {"205", "2", true, "", std::nullopt, 0},
    {"301", "3", true, "3005", 20, 40},
    {"302", "3", true, "3002", 7, 15},
    {"303", "3", true, "3008", 24, 36},
    {"304", "3", false, "", std::nullopt, 0},
    {"305", "3", true, "3009", 18, 30},
    {"306", "3", true, "3010", 16, 24},
    {"307", "3", false, "3001", 0, 10},
    {"308", "3", true, "", std::nullopt, 0},
    {"401", "4", true, "4001", 6, 12},
    {"402", "4", true, "4003", 2, 3},
    {"403", "4", false, "4005", 4, 9},
    {"404", "4", true, "4006", 10, 20},
    {"501", "5", true, "5001", 11, 16},
    {"502", "5", true, "5003", 3, 5},
    {"503", "5", true, "5008", 7, 14},
    {"504", "5", false, "5002", 0, 8},
    {"505", "5", true, "5007", std::nullopt, 10},
    {"506", "5", true, "5005", 9, 15},
    {"507", "5", true, "", std::nullopt, 0},
};
// clang-format on

}  // namespace

// Expects a database without these tables. The schema runs first because SQLite can prepare an
// INSERT only once its table exists.
void createDemoKitchen(Database& db) {
    db.exec(kSchema);

    Statement station(db, "INSERT INTO stations (code, name, position) VALUES (?, ?, ?)");
    std::int64_t position = 0;
    for (const Named& s : kStations) {
        station.bindText(1, s.code).bindText(2, s.name).bindInteger(3, position++);
        station.run();
        // SQLite accepts no new bindings on a statement that has been stepped until it is reset,
        // so every loop here resets at the end of each row.
        station.reset();
    }

    Statement dishClass(db, "INSERT INTO dish_classes (code, name) VALUES (?, ?)");
    for (const Named& c : kClasses) {
        dishClass.bindText(1, c.code).bindText(2, c.name);
        dishClass.run();
        dishClass.reset();
    }

    Statement subclass(db, "INSERT INTO dish_subclasses (code, class_code, name) VALUES (?, ?, ?)");
    for (const Subclass& s : kSubclasses) {
        subclass.bindText(1, s.code).bindText(2, s.classCode).bindText(3, s.name);
        subclass.run();
        subclass.reset();
    }

    Statement dish(db,
                   "INSERT INTO dishes (code, name, class_code, subclass_code, price)"
                   " VALUES (?, ?, ?, ?, ?)");
    for (const Dish& d : kDishes) {
        dish.bindText(1, d.code).bindText(2, d.name).bindText(3, d.classCode);
        // An empty subclass goes in as '' to satisfy NOT NULL, while a missing price goes in as
        // NULL.
        dish.bindText(4, d.subclassCode).bindOptionalReal(5, d.price);
        dish.run();
        dish.reset();
    }

    // The dish's name and price are copied in, as an assignment does.
    Statement device(db,
                     "INSERT INTO devices (code, station_code, name, position, online, dish_code,"
                     " dish_name, dish_price, make_count, inventory_count)"
                     " SELECT ?1, ?2, '保温台' || ?1, ?3, ?4, ?5,"
                     " coalesce((SELECT name FROM dishes WHERE code = ?5), ''),"
                     " (SELECT price FROM dishes WHERE code = ?5), ?6, ?7");
    // Starts again from 0, as the stations left it at 5. From here it runs through all devices
    // without restarting per station: 101 gets 0, 106 gets 5 and 201 gets 6.
    position = 0;
    // Device 101 takes its dish's name and the price 38.00 from dish 1001. Device 103 gets a name
    // but a NULL price, because dish 1007 has none. Device 106 has dish code '', which matches no
    // dish, so coalesce turns the missing name into '' for the NOT NULL column and the price stays
    // NULL.
    for (const Device& d : kDevices) {
        device.bindText(1, d.code).bindText(2, d.stationCode).bindInteger(3, position++);
        device.bindInteger(4, d.online ? 1 : 0).bindText(5, d.dishCode);
        device.bindOptionalInteger(6, d.makeCount).bindInteger(7, d.inventoryCount);
        device.run();
        device.reset();
    }
}

}  // namespace kitchen
