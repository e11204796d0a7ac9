#include "jobs/queue/transfer_queue_store.h"

#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"
#include "jobs/queue/sqlite_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qvl::queue {
namespace {

// Items added to the queue reach the disk before the call returns, whatever the
// connection's usual setting: a power cut never loses what the user queued.
class DurableWrite {
public:
    explicit DurableWrite(sqlite3* database) : database_(database) { execute(database_, "PRAGMA synchronous=FULL"); }
    ~DurableWrite()
    {
        try {
            execute(database_, "PRAGMA synchronous=NORMAL");
        } catch (const std::exception&) {
            // Stays FULL: slower, never less safe.
        }
    }
    DurableWrite(const DurableWrite&) = delete;
    DurableWrite& operator=(const DurableWrite&) = delete;

private:
    sqlite3* database_;
};

// The layout this program writes; a file with another version is not ours to read,
// except version 1, which lacked the move and directory columns and is brought up to
// date in place.
constexpr std::int64_t schema_version = 2;

constexpr const char* create_items = R"sql(
CREATE TABLE items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL DEFAULT 0,
    folder INTEGER NOT NULL DEFAULT 0,
    connection BLOB NOT NULL,
    direction TEXT NOT NULL,
    source BLOB NOT NULL,
    destination BLOB NOT NULL,
    size INTEGER NOT NULL DEFAULT -1,
    transferred INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL,
    reason BLOB NOT NULL DEFAULT x'',
    move INTEGER NOT NULL DEFAULT 0,
    directory INTEGER NOT NULL DEFAULT 0,
    replace_target INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX items_by_parent ON items(parent);
)sql";

constexpr std::string_view item_columns
    = "id, parent, folder, connection, direction, source, destination, size, transferred, state, reason, move, "
      "directory, replace_target";

// Version 1 had no move and directory columns: its items copied files.
constexpr const char* upgrade_from_version_1 = R"sql(
ALTER TABLE items ADD COLUMN move INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN directory INTEGER NOT NULL DEFAULT 0;
)sql";

// SQLite creates a missing file with the process's umask; the queue names the user's
// files and servers, so it is made private first.
void create_private_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Moves the file and its WAL companions out of the way, replacing an earlier damaged copy.
void set_aside(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string from = path + suffix;
        const std::string to = path + ".damaged" + suffix;
        if (std::rename(from.c_str(), to.c_str()) != 0 && errno == ENOENT)
            std::remove(to.c_str()); // no companion now: an old one would not belong
    }
}

// SQLITE_NOTADB also marks a sound database that is not a queue of this program.
bool is_unreadable_file(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

[[noreturn]] void not_a_queue(const std::string& why)
{
    throw SqliteError(SQLITE_NOTADB, why);
}

QueueItem read_item(const Statement& row)
{
    QueueItem item;
    item.id = row.integer(0);
    item.parent = row.integer(1);
    item.folder = row.integer(2) != 0;
    item.connection = row.bytes(3);
    item.direction = direction_from_name(row.bytes(4)).value_or(TransferDirection::download);
    item.source = row.bytes(5);
    item.destination = row.bytes(6);
    item.size = row.integer(7);
    item.transferred = row.integer(8);
    // A state this version does not know is work not done yet.
    item.state = state_from_name(row.bytes(9)).value_or(QueueState::paused);
    item.reason = row.bytes(10);
    item.move = row.integer(11) != 0;
    item.directory = row.integer(12) != 0;
    item.replace = row.integer(13) != 0;
    return item;
}

std::int64_t single_integer(sqlite3* database, const char* sql)
{
    Statement query(database, sql);
    return query.step() ? query.integer(0) : 0;
}

std::int64_t insert(sqlite3* database, const QueueItem& item, std::int64_t parent)
{
    Statement insert(database, "INSERT INTO items (parent, folder, connection, direction, source, destination, "
                               "size, transferred, state, reason, move, directory, replace_target) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, parent)
        .bind(2, std::int64_t{item.folder ? 1 : 0})
        .bind(3, item.connection)
        .bind_word(4, direction_name(item.direction))
        .bind(5, item.source)
        .bind(6, item.destination)
        .bind(7, item.size)
        .bind(8, item.transferred)
        .bind_word(9, state_name(item.state))
        .bind(10, item.reason)
        .bind(11, std::int64_t{item.move ? 1 : 0})
        .bind(12, std::int64_t{item.directory ? 1 : 0})
        .bind(13, std::int64_t{item.replace ? 1 : 0});
    insert.run();
    return sqlite3_last_insert_rowid(database);
}

} // namespace

struct TransferQueueStore::Database {
    DatabaseHandle handle;
    // record() runs once per file: prepared once, not per call.
    std::optional<Statement> record;
};

TransferQueueStore::TransferQueueStore(std::string path)
    : path_(std::move(path))
{
    open_or_start_again();
}

TransferQueueStore::~TransferQueueStore() = default;

void TransferQueueStore::open_or_start_again()
{
    try {
        create_private_file(path_);
        database_ = std::make_unique<Database>(Database{open_database(path_), std::nullopt});
        prepare_schema();
        return;
    } catch (const SqliteError& error) {
        // Only a file that is not a sound queue is set aside; a full disk or a folder
        // that cannot be written says nothing about the file and is the caller's failure.
        if (!is_unreadable_file(error.code))
            throw;
        database_.reset();
        set_aside(path_);
        set_aside_ = true;
        print_diagnostic("Transfer queue " + path_ + " could not be read (" + error.what() + "); kept it as "
                         + path_ + ".damaged and started an empty queue");
    }
    create_private_file(path_);
    database_ = std::make_unique<Database>(Database{open_database(path_), std::nullopt});
    prepare_schema();
}

void TransferQueueStore::prepare_schema()
{
    sqlite3* database = database_->handle.get();
    // The first read of a file that is not a database fails here.
    const std::int64_t version = single_integer(database, "PRAGMA user_version");
    {
        Statement check(database, "PRAGMA quick_check");
        if (!check.step() || check.bytes(0) != "ok")
            throw SqliteError(SQLITE_CORRUPT, "the file is damaged");
    }
    if (version == 0) {
        if (single_integer(database, "SELECT count(*) FROM sqlite_schema") != 0)
            not_a_queue("the file holds another program's tables");
    } else if (version != schema_version && version != 1) {
        not_a_queue("the file was written in another layout (version " + std::to_string(version) + ")");
    }

    {
        Statement journal(database, "PRAGMA journal_mode=WAL");
        journal.step();
    }
    // Each change is its own transaction. In WAL mode every commit survives a killed
    // program; NORMAL spares state changes a flush to the disk each (two per file, the
    // main cost of queueing thousands of small files), so a power cut may take the last
    // few back: such an item comes back unfinished, and its partial file or target is
    // checked when it runs again. New items are flushed as they commit (DurableWrite).
    execute(database, "PRAGMA synchronous=NORMAL");

    Transaction transaction(database);
    if (version == 0)
        execute(database, create_items);
    else if (version == 1)
        execute(database, upgrade_from_version_1);
    // The replace column came within layout 2, so that earlier programs of that layout,
    // which name the columns they read and write, still open the file.
    if (version != 0 && single_integer(database, "SELECT count(*) FROM pragma_table_info('items') "
                                                 "WHERE name = 'replace_target'") == 0)
        execute(database, "ALTER TABLE items ADD COLUMN replace_target INTEGER NOT NULL DEFAULT 0");
    if (version != schema_version)
        execute(database, ("PRAGMA user_version=" + std::to_string(schema_version)).c_str());
    unfinished_at_open_ = static_cast<std::size_t>(single_integer(
        database, "SELECT count(*) FROM items WHERE folder = 0 AND state IN ('queued', 'running', 'paused')"));
    execute(database, "UPDATE items SET state = 'paused' WHERE state IN ('queued', 'running')");
    transaction.commit();
}

std::int64_t TransferQueueStore::add(const QueueItem& item)
{
    const DurableWrite durable(database_->handle.get());
    return insert(database_->handle.get(), item, item.parent);
}

std::vector<std::int64_t> TransferQueueStore::add_all(std::span<const QueueItem> items)
{
    sqlite3* database = database_->handle.get();
    const DurableWrite durable(database);
    Transaction transaction(database);
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    for (const QueueItem& item : items)
        ids.push_back(insert(database, item, item.parent));
    transaction.commit();
    return ids;
}

std::int64_t TransferQueueStore::add_folder(const QueueItem& folder, std::span<const QueueItem> files)
{
    sqlite3* database = database_->handle.get();
    const DurableWrite durable(database);
    Transaction transaction(database);
    QueueItem row = folder;
    row.folder = true;
    const std::int64_t id = insert(database, row, folder.parent);
    for (const QueueItem& file : files)
        insert(database, file, id);
    transaction.commit();
    return id;
}

void TransferQueueStore::set_state(std::int64_t id, QueueState state, std::string_view reason)
{
    Statement update(database_->handle.get(), "UPDATE items SET state = ?, reason = ? WHERE id = ?");
    update.bind_word(1, state_name(state)).bind(2, reason).bind(3, id).run();
}

void TransferQueueStore::record(std::int64_t id, QueueState state, std::string_view reason, std::int64_t transferred,
                                std::int64_t size)
{
    if (!database_->record)
        database_->record.emplace(database_->handle.get(),
                                  "UPDATE items SET state = ?, reason = ?, transferred = ?, size = ? WHERE id = ?");
    database_->record->bind_word(1, state_name(state)).bind(2, reason).bind(3, transferred).bind(4, size).bind(5, id);
    database_->record->run();
}

void TransferQueueStore::set_progress(std::int64_t id, std::int64_t transferred, std::int64_t size)
{
    Statement update(database_->handle.get(), "UPDATE items SET transferred = ?, size = ? WHERE id = ?");
    update.bind(1, transferred).bind(2, size).bind(3, id).run();
}

void TransferQueueStore::remove(std::span<const std::int64_t> ids)
{
    sqlite3* database = database_->handle.get();
    Transaction transaction(database);
    Statement remove(database, "DELETE FROM items WHERE id = ?1 OR parent = ?1");
    for (const std::int64_t id : ids)
        remove.bind(1, id).run();
    transaction.commit();
}

void TransferQueueStore::clear_finished()
{
    sqlite3* database = database_->handle.get();
    Transaction transaction(database);
    execute(database, "DELETE FROM items WHERE folder = 0 AND state IN ('done', 'verified')");
    execute(database, "DELETE FROM items WHERE folder = 1 AND NOT EXISTS "
                      "(SELECT 1 FROM items AS file WHERE file.parent = items.id)");
    transaction.commit();
}

std::vector<QueueItem> TransferQueueStore::items() const
{
    Statement query(database_->handle.get(), "SELECT " + std::string(item_columns) + " FROM items ORDER BY id");
    std::vector<QueueItem> found;
    while (query.step())
        found.push_back(read_item(query));
    return found;
}

std::optional<QueueItem> TransferQueueStore::item(std::int64_t id) const
{
    Statement query(database_->handle.get(), "SELECT " + std::string(item_columns) + " FROM items WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        return std::nullopt;
    return read_item(query);
}

std::string default_queue_path()
{
    const std::string home = platform::home_directory();
    return home.empty() ? std::string() : home + "/.qvl/queue.sqlite";
}

} // namespace qvl::queue
