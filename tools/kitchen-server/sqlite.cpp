/*
 * Wraps SQLite's C interface in owning objects, so that connections and prepared statements are
 * released on every path out. A refused open, prepare, bind, step or exec ends in Database::fail,
 * which raises StoreError with the connection's latest error text, so no other call on that
 * connection may come in between. A Statement or Transaction refers to its Database, which must
 * outlive it.
 */
#include "kitchen-server/sqlite.h"

#include <sqlite3.h>

namespace kitchen {

void Database::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Database::Database(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite hands out a handle even when opening fails; it carries the reason.
    db_.reset(db);
    // fail() throws out of the constructor, yet db_ is already a complete member, so its Closer
    // still releases the handle.
    if (rc != SQLITE_OK) {
        fail("open " + path);
    }
    sqlite3_extended_result_codes(db, 1);
    // A lock held by another connection is waited for up to about 2000 ms before a call fails as
    // busy.
    sqlite3_busy_timeout(db, 2000);
}

void Database::exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("exec");
    }
}

void Database::fail(std::string_view step) const {
    const char* reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    throw StoreError(std::string(step) + ": " + reason);
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        db.fail("prepare");
    }
    stmt_.reset(stmt);
}

Statement& Statement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass temporaries.
    if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        db_.fail("bind");
    }
    return *this;
}

Statement& Statement::bindInteger(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) {
        db_.fail("bind");
    }
    return *this;
}

Statement& Statement::bindOptionalInteger(int index, std::optional<std::int64_t> value) {
    if (value) {
        return bindInteger(index, *value);
    }
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) {
        db_.fail("bind");
    }
    return *this;
}

Statement& Statement::bindOptionalReal(int index, std::optional<double> value) {
    const int rc = value ? sqlite3_bind_double(stmt_.get(), index, *value)
                         : sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK) {
        db_.fail("bind");
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        db_.fail("step");
    }
    return false;
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The result is ignored because it only repeats an error that step() has already raised.
    // Resetting keeps the old bindings, hence the second call.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::text(int column) const {
    // Text before bytes: the length is then that of the UTF-8 form just produced. NULL comes back
    // as an empty string.
    const unsigned char* p = sqlite3_column_text(stmt_.get(), column);
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
    // Checked first because integer() would read NULL as 0.
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return integer(column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_double(stmt_.get(), column);
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock here, so contention shows before any work is done, not at the
    // first write.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        // Bypasses exec(), whose StoreError would end the program if it left a destructor.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; otherwise the destructor still rolls back.
    done_ = true;
}

}  // namespace kitchen
