#include "jobs/queue/sqlite_handles.h"

namespace qvl::queue {
namespace {

[[noreturn]] void fail(sqlite3* database, std::string_view what)
{
    if (!database)
        throw SqliteError(SQLITE_NOMEM, std::string(what) + ": out of memory");
    throw SqliteError(sqlite3_extended_errcode(database), std::string(what) + ": " + sqlite3_errmsg(database));
}

} // namespace

DatabaseHandle open_database(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    DatabaseHandle database(raw);
    if (opened != SQLITE_OK)
        fail(raw, "cannot open " + path);
    sqlite3_extended_result_codes(raw, 1);
    // Another connection of ours (the UI and the queue's thread) may hold the write lock
    // for a moment; wait for it rather than fail.
    sqlite3_busy_timeout(raw, 5000);
    return database;
}

void execute(sqlite3* database, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(database);
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(database), text);
    }
}

Statement::Statement(sqlite3* database, std::string_view sql)
    : database_(database)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        fail(database, "cannot prepare a statement");
    statement_.reset(raw);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK)
        fail(database_, "cannot bind a value");
    return *this;
}

Statement& Statement::bind(int index, std::string_view bytes)
{
    // An empty view may have no data pointer; SQLite would store NULL for that.
    static const char empty = 0;
    const char* data = bytes.empty() ? &empty : bytes.data();
    if (sqlite3_bind_blob64(statement_.get(), index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(database_, "cannot bind a value");
    return *this;
}

Statement& Statement::bind_word(int index, std::string_view word)
{
    if (sqlite3_bind_text64(statement_.get(), index, word.data(), word.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
        != SQLITE_OK)
        fail(database_, "cannot bind a value");
    return *this;
}

bool Statement::step()
{
    const int result = sqlite3_step(statement_.get());
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    fail(database_, "a statement failed");
}

void Statement::run()
{
    while (step()) {
    }
    sqlite3_reset(statement_.get());
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_.get(), column);
}

std::string Statement::bytes(int column) const
{
    const void* data = sqlite3_column_blob(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Transaction::Transaction(sqlite3* database)
    : database_(database)
{
    execute(database_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (open_)
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    execute(database_, "COMMIT");
    open_ = false;
}

} // namespace qvl::queue
