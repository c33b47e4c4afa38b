/*
 * Keeps the kitchen in one SQLite connection shared by all callers. Every public method holds
 * mutex_ from start to end, because a transaction belongs to the connection and another thread's
 * statement would otherwise land inside it. The mutex is not recursive, so these methods must not
 * call one another. Work that writes through several statements runs in a Transaction, and a
 * StoreError on the way undoes all of it. The current time comes from the caller, which lets
 * issueToken and isValidToken work by the same clock.
 */
#include "kitchen-server/store.h"

#include <openssl/rand.h>

#include <string>

#include "kitchen-server/owner_only_file.h"
#include "kitchen-server/seed.h"

namespace kitchen {

namespace {

// The file holds the signing keys and tokens; SQLite gives its journal the file's own mode.
Database openOrCreate(const std::string& path) {
    // Has to come first: Database opens without the create flag and fails on a missing file.
    createOwnerOnlyFile(path);
    return Database(path);
}

std::vector<unsigned char> randomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // Anything but 1 means the buffer was not filled with random data, so raising here keeps its
    // initial zeros from becoming a key or token.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw StoreError("no random bytes available");
    }
    return bytes;
}

std::string randomHex(std::size_t byteCount) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", and 16 bytes make 32
    // characters.
    for (const unsigned char b : randomBytes(byteCount)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Digits an operator can type on the terminal's keypad. Bytes of 250 and above are drawn again
// so that every digit is equally likely.
std::string randomDigits(std::size_t count) {
    std::string out;
    // Rejected bytes leave the text short, so another batch is drawn until it is full. The limit
    // 250 is 25 full tens; with all 256 values, 0 to 5 would each have 26 chances and 6 to 9 only
    // 25.
    while (out.size() < count) {
        for (const unsigned char b : randomBytes(count)) {
            if (b < 250 && out.size() < count) {
                out += static_cast<char>('0' + b % 10);
            }
        }
    }
    return out;
}

// The same calendar day and time a year later, as the terminal reckons its token's expiry.
std::time_t oneYearLater(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_year += 1;
    // Lets mktime work out daylight saving for the new date; keeping the old flag could shift the
    // time by an hour.
    tm.tm_isdst = -1;
    // mktime also normalises a day the next year lacks: 29 February becomes 1 March.
    return std::mktime(&tm);
}

}  // namespace

Store::Store(const std::string& path) : db_(openOrCreate(path)) {
    db_.exec("PRAGMA foreign_keys = ON");
    // Covers both the probe and the seeding. A second process opening the same new file waits here
    // and then finds the table, and a failure halfway leaves no partly seeded store behind.
    Transaction transaction(db_);
    bool seeded = false;
    {
        // The inner scope finalises the probe before the schema is changed.
        Statement probe(db_,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                        " AND name = 'apps'");
        seeded = probe.step() && probe.integer(0) > 0;
    }
    if (!seeded) {
        // Comes before the inserts, which need the tables it creates.
        createDemoKitchen(db_);
        const std::string appId = "dovrel-" + randomHex(4);
        Statement app(db_, "INSERT INTO apps (app_id, sign_key) VALUES (?, ?)");
        app.bindText(1, appId).bindText(2, randomHex(16));
        app.run();
        Statement code(db_, "INSERT INTO auth_codes (code, app_id) VALUES (?, ?)");
        code.bindText(1, randomDigits(8)).bindText(2, appId);
        code.run();
    }
    transaction.commit();
}

Credentials Store::demoCredentials() const {
    const std::lock_guard lock(mutex_);
    // The lowest rowids win, so codes added later do not displace the seeded one. The join passes
    // over applications that have no code.
    Statement st(db_,
                 "SELECT a.app_id, a.sign_key, c.code FROM apps a"
                 " JOIN auth_codes c ON c.app_id = a.app_id ORDER BY a.rowid, c.rowid LIMIT 1");
    if (!st.step()) {
        throw StoreError("the store holds no application");
    }
    return {st.text(0), st.text(1), st.text(2)};
}

std::optional<std::string> Store::signKey(std::string_view appId) const {
    const std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT sign_key FROM apps WHERE app_id = ?");
    st.bindText(1, appId);
    if (!st.step()) {
        return std::nullopt;
    }
    return st.text(0);
}

void Store::addAuthCode(std::string_view appId, std::string_view code) {
    const std::lock_guard lock(mutex_);
    // IGNORE skips a row that would break a uniqueness rule instead of raising; a foreign key
    // violation still raises.
    Statement st(db_, "INSERT OR IGNORE INTO auth_codes (code, app_id) VALUES (?, ?)");
    st.bindText(1, code).bindText(2, appId);
    st.run();
}

bool Store::isAuthCode(std::string_view appId, std::string_view code) const {
    const std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT 1 FROM auth_codes WHERE app_id = ? AND code = ?");
    st.bindText(1, appId).bindText(2, code);
    // Only looks the pair up; the row stays, so the same code matches again on later calls.
    return st.step();
}

std::string Store::issueToken(std::string_view appId, std::time_t now) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // Clears out the expired tokens of all applications. The bound mirrors isValidToken: a token
    // with expires_at 1000 is valid at 999, and at 1000 it is both refused and due for deletion.
    Statement expired(db_, "DELETE FROM tokens WHERE expires_at <= ?");
    expired.bindInteger(1, now);
    expired.run();
    std::string token = randomHex(16);
    Statement insert(db_, "INSERT INTO tokens (token, app_id, expires_at) VALUES (?, ?, ?)");
    insert.bindText(1, token).bindText(2, appId).bindInteger(3, oneYearLater(now));
    insert.run();
    transaction.commit();
    return token;
}

bool Store::isValidToken(std::string_view appId, std::string_view token, std::time_t now) const {
    const std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT 1 FROM tokens WHERE token = ? AND app_id = ? AND expires_at > ?");
    st.bindText(1, token).bindText(2, appId).bindInteger(3, now);
    return st.step();
}

std::vector<StationRecord> Store::stations() const {
    const std::lock_guard lock(mutex_);
    std::vector<StationRecord> out;
    Statement stations(db_, "SELECT code, name FROM stations ORDER BY position");
    while (stations.step()) {
        out.push_back({stations.text(0), stations.text(1), {}});
    }
    Statement devices(db_,
                      "SELECT station_code, code, name, online, dish_code, dish_name, dish_price,"
                      " make_count, inventory_count FROM devices ORDER BY position");
    while (devices.step()) {
        const std::string station = devices.text(0);
        // A device whose station code matches no station is left out, while a station without
        // devices keeps its empty list. Reading devices by position keeps each station's own list
        // in that order.
        for (StationRecord& s : out) {
            if (s.code == station) {
                s.devices.push_back({devices.text(1), devices.text(2), devices.integer(3) != 0,
                                     devices.text(4), devices.text(5), devices.optionalReal(6),
                                     devices.optionalInteger(7), devices.integer(8)});
                break;
            }
        }
    }
    return out;
}

Catalogue Store::catalogue() const {
    const std::lock_guard lock(mutex_);
    Catalogue out;
    Statement classes(db_, "SELECT code, name FROM dish_classes ORDER BY code");
    while (classes.step()) {
        out.classes.push_back({classes.text(0), classes.text(1)});
    }
    Statement subclasses(db_, "SELECT code, class_code, name FROM dish_subclasses ORDER BY code");
    while (subclasses.step()) {
        out.subclasses.push_back({subclasses.text(0), subclasses.text(1), subclasses.text(2)});
    }
    Statement dishes(db_,
                     "SELECT code, name, class_code, subclass_code, price FROM dishes"
                     " ORDER BY code");
    while (dishes.step()) {
        // A NULL subclass reads as an empty string, but a NULL price stays absent and does not
        // become 0.
        out.dishes.push_back({dishes.text(0), dishes.text(1), dishes.text(2), dishes.text(3),
                              dishes.optionalReal(4)});
    }
    return out;
}

std::vector<AssignResult> Store::assign(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::lock_guard lock(mutex_);
    // An unknown device or dish is only a result for its pair, and the other pairs are still
    // committed. A StoreError undoes them all.
    Transaction transaction(db_);
    Statement device(db_, "SELECT 1 FROM devices WHERE code = ?");
    Statement dish(db_, "SELECT name, price FROM dishes WHERE code = ?");
    // A device keeps its make count when it is given the dish it already holds.
    Statement update(db_,
                     "UPDATE devices SET make_count = CASE WHEN dish_code = ?1"
                     " THEN coalesce(make_count, 0) ELSE 0 END,"
                     " dish_code = ?1, dish_name = ?2, dish_price = ?3 WHERE code = ?4");
    std::vector<AssignResult> results;
    for (const auto& [deviceCode, dishCode] : pairs) {
        // The lookups stop on their row without running to the end, and SQLite refuses to bind a
        // statement in that state. Resetting at the top also covers the pairs that left through
        // continue.
        device.reset();
        dish.reset();
        update.reset();
        device.bindText(1, deviceCode);
        if (!device.step()) {
            results.push_back(AssignResult::NoSuchDevice);
            continue;
        }
        dish.bindText(1, dishCode);
        if (!dish.step()) {
            results.push_back(AssignResult::NoSuchDish);
            continue;
        }
        // The CASE sees the row as it was before the update: a device with 5 made of dish A keeps
        // 5 when given A and drops to 0 when given B. If a device occurs twice in pairs, the later
        // dish stays.
        update.bindText(1, dishCode).bindText(2, dish.text(0));
        update.bindOptionalReal(3, dish.optionalReal(1)).bindText(4, deviceCode);
        update.run();
        results.push_back(AssignResult::Assigned);
    }
    transaction.commit();
    return results;
}

void Store::simulateStep(std::mt19937& rng) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);

    std::vector<std::pair<std::string, std::int64_t>> busy;
    Statement withDish(db_,
                       "SELECT code, coalesce(make_count, 0) FROM devices WHERE dish_code <> ''"
                       " ORDER BY position");
    // Read to the end before any update, so that the query does not run over rows being changed.
    while (withDish.step()) {
        busy.emplace_back(withDish.text(0), withDish.integer(1));
    }
    Statement count(db_, "UPDATE devices SET make_count = ? WHERE code = ?");
    // With no busy device, size() - 1 would wrap round; the loop below then never draws from this
    // range.
    std::uniform_int_distribution<std::size_t> pickBusy(0, busy.empty() ? 0 : busy.size() - 1);
    // Never 0, so that every pick changes a count: more made, or some served.
    std::uniform_int_distribution<std::int64_t> delta(-3, 4);
    for (int i = 0; i < 3 && !busy.empty(); ++i) {
        // The same device may be picked again. The references point into busy, so the second
        // change builds on the first.
        auto& [code, made] = busy[pickBusy(rng)];
        std::int64_t d = delta(rng);
        // Moves 0..4 up to 1..5, leaving -3..-1 alone.
        d = d >= 0 ? d + 1 : d;
        // A drop below zero is turned into a rise: 2 made with d = -3 gives 5, while 5 made gives
        // 2.
        made = made + d < 0 ? made - d : made + d;
        count.reset();
        count.bindInteger(1, made).bindText(2, code);
        count.run();
    }

    std::vector<std::string> all;
    Statement devices(db_, "SELECT code FROM devices ORDER BY position");
    while (devices.step()) {
        all.push_back(devices.text(0));
    }
    if (!all.empty()) {
        std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
        // Relies on online holding 0 or 1, which 1 - online swaps.
        Statement flip(db_, "UPDATE devices SET online = 1 - online WHERE code = ?");
        flip.bindText(1, all[pick(rng)]);
        flip.run();
    }
    // If anything above raised, the whole step is rolled back, and Simulator::run logs it and
    // carries on at the next interval.
    transaction.commit();
}

}  // namespace kitchen
