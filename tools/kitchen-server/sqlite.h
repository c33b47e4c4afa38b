#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kitchen {

// A store operation that SQLite refused; the message names the step and SQLite's reason.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One open SQLite connection.
class Database final {
public:
    // Opens an existing file read-write; raises StoreError when it cannot.
    explicit Database(const std::string& path);

    sqlite3* handle() const { return db_.get(); }
    // Runs fixed SQL text that takes no parameters (schema, pragmas, transaction control).
    void exec(const char* sql);
    [[noreturn]] void fail(std::string_view step) const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement. Parameters are numbered from 1, columns from 0; values that come from
// outside are only ever bound, never written into the SQL text.
class Statement final {
public:
    Statement(Database& db, const char* sql);

    Statement& bindText(int index, std::string_view text);
    Statement& bindInteger(int index, std::int64_t value);
    Statement& bindOptionalInteger(int index, std::optional<std::int64_t> value);
    Statement& bindOptionalReal(int index, std::optional<double> value);

    // True while rows come; false once the statement is done.
    bool step();
    // Steps a statement that returns no rows.
    void run();
    // Makes the statement ready for new bindings.
    void reset();

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    Database& db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// A write transaction that rolls back unless commit() was reached.
class Transaction final {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace kitchen
