#pragma once
// SQLite's handles owned: a database that closes itself, a prepared statement that is
// finalized, and a transaction that rolls back unless committed. Failures throw
// SqliteError with SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvl::queue {

struct SqliteError : std::runtime_error {
    SqliteError(int code, const std::string& what)
        : std::runtime_error(what)
        , code(code)
    {
    }
    int code; // SQLite's result code (SQLITE_CORRUPT, SQLITE_FULL, ...)
};

struct DatabaseCloser {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

// Opens (creating when missing) the database at `path`.
DatabaseHandle open_database(const std::string& path);

// Runs statements that return no rows.
void execute(sqlite3* database, const char* sql);

class Statement {
public:
    Statement(sqlite3* database, std::string_view sql);

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view bytes); // stored as a blob: names are bytes
    Statement& bind_word(int index, std::string_view word); // stored as text, for SQL to compare

    // One step: true while a row is there to read.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    std::string bytes(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    sqlite3* database_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// BEGIN IMMEDIATE on construction; commit() makes it stick, otherwise it rolls back.
class Transaction {
public:
    explicit Transaction(sqlite3* database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    sqlite3* database_;
    bool open_ = true;
};

} // namespace qvl::queue
