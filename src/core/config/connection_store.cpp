/*
 * Keeps a list of connection records in one JSON file and finds them by a name that is either
 * stored or built from user and host. Reading turns the whole text into records or rejects it
 * whole. A change to a single record takes the lock, reads the list afresh, lets a callback edit
 * it and writes the full list back. The object holds just the path, so nothing is cached between
 * calls. Read and write errors are caught here and reach callers as a diagnostic line with an
 * empty list, false or a failed result.
 */
#include "core/config/connection_store.h"

#include "core/config/strict_json.h"
#include "core/platform/atomic_file.h"
#include "core/platform/diagnostics.h"
#include "core/platform/file_lock.h"
#include "core/remote/remote_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Records are flat; anything nested deeper is damage, and refusing it early keeps a
// hand-made file of thousands of '[' from exhausting the stack.
constexpr int max_nesting_depth = 16;

// The file lists what the user can read anyway; the password is never among it.
constexpr mode_t file_mode = 0600;

using qvl::print_diagnostic;

// A missing key and an explicit null both give nothing, while any other type throws. `index`
// counts from 0 and the message from 1, so a bad first entry is reported as "record 1".
std::optional<std::string> text_field(const Json& record, const char* key, std::size_t index)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error("record " + std::to_string(index + 1) + ": \"" + key + "\" is not text");
    return it->get<std::string>();
}

// The number 22.5 and the text "22" both throw. A missing port stays empty instead of becoming a
// default, so code that needs a number asks qvl::port_or_default.
std::optional<long long> port_field(const Json& record, std::size_t index)
{
    const auto it = record.find("port");
    if (it == record.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<long long>::max())
        return static_cast<long long>(it->get<std::uint64_t>());
    throw std::runtime_error("record " + std::to_string(index + 1) + ": \"port\" is not a whole number");
}

// Only a JSON boolean is taken: 1 or "true" throws, which makes the whole file count as damaged.
std::optional<bool> flag_field(const Json& record, const char* key, std::size_t index)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        throw std::runtime_error("record " + std::to_string(index + 1) + ": \"" + key + "\" is not true or false");
    return it->get<bool>();
}

// The records of a file's text; throws with a description when the text is not a JSON
// array of connection records. A password found in a hand-edited file is not taken over.
std::vector<ConnectionInfo> parse_records(const std::string& text)
{
    // The array is level 1 and a record level 2, so the limit of 16 leaves 14 more levels for
    // values inside a record.
    const Json document = qvl::config::parse_strict_json(text, max_nesting_depth);
    if (!document.is_array())
        throw std::runtime_error(std::string("expected a JSON array of connections, found ") + document.type_name());

    std::vector<ConnectionInfo> records;
    records.reserve(document.size());
    for (std::size_t index = 0; index < document.size(); ++index) {
        const Json& entry = document[index];
        // One bad entry fails the whole file. If it were skipped, the next change would write the
        // list back without it.
        if (!entry.is_object())
            throw std::runtime_error("record " + std::to_string(index + 1) + " is not a JSON object");
        ConnectionInfo info;
        info.name = text_field(entry, "name", index);
        info.type = text_field(entry, "type", index);
        info.host = text_field(entry, "host", index);
        info.port = port_field(entry, index);
        info.username = text_field(entry, "username", index);
        info.key_file = text_field(entry, "key_file", index);
        // Missing means false, which matches records_text leaving the key out when the flag is not
        // set.
        info.keys_only = flag_field(entry, "keys_only", index).value_or(false);
        records.push_back(std::move(info));
    }
    return records;
}

// The file's text: two-space indent, ASCII only, the fields in the record's order and
// never the password. Text that is not valid UTF-8 throws rather than being altered,
// since a changed name would no longer find its password.
std::string records_text(const std::vector<ConnectionInfo>& records)
{
    // Set explicitly to an array so that an empty list is written as [] and not as null, which
    // parse_records would refuse.
    Json document = Json::array();
    for (const ConnectionInfo& info : records) {
        // The order of the steps below is the order of the keys in the file, since ordered_json
        // keeps insertion order.
        Json entry = Json::object();
        if (info.name)
            entry["name"] = *info.name;
        if (info.type)
            entry["type"] = *info.type;
        if (info.host)
            entry["host"] = *info.host;
        if (info.port)
            entry["port"] = *info.port;
        if (info.username)
            entry["username"] = *info.username;
        // An empty path is not written, so it loads back as no key file at all.
        if (info.key_file && !info.key_file->empty())
            entry["key_file"] = *info.key_file;
        // Written only when set: a file without keys-only records stays as it was.
        if (info.keys_only)
            entry["keys_only"] = true;
        document.push_back(std::move(entry));
    }
    return document.dump(2, ' ', true, Json::error_handler_t::strict);
}

// The resolution is one second, so two calls within a second give the same text; keep_backup
// resolves that with a counter.
std::string utc_timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    // A four-digit year gives 16 characters plus the terminator, which fits.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Keeps the damaged content under a new name beside `file`, never replacing an
// earlier backup.
void keep_backup(const fs::path& file, const std::string& content)
{
    const std::string stem = file.filename().string() + ".bak-" + utc_timestamp();
    // The first try uses the plain stem, later ones add "-1", "-2" and so on up to "-100".
    for (int attempt = 0;; ++attempt) {
        const fs::path backup = file.parent_path() / (attempt == 0 ? stem : stem + "-" + std::to_string(attempt));
        try {
            qvl::files::write_new_file(backup, content, file_mode);
            return;
        } catch (const std::system_error& error) {
            // Only a name already in use leads to another try. Any other error, or the 101st
            // collision, goes up to save_locked, which then leaves the connections file
            // unreplaced.
            if (error.code() != std::errc::file_exists || attempt == 100)
                throw;
        }
    }
}

// True when `error` from reading says that there is no file at all.
bool is_missing(const std::system_error& error)
{
    return error.code() == std::errc::no_such_file_or_directory;
}

} // namespace

std::string connection_name(const ConnectionInfo& info)
{
    // A name that is present but empty is still the key; only an absent one falls back. A record
    // with neither user nor host is then keyed "@".
    if (info.name)
        return *info.name;
    return info.username.value_or("") + "@" + info.host.value_or("");
}

std::string proposed_connection_name(const std::vector<ConnectionInfo>& saved, const ConnectionInfo& record)
{
    const auto protocol = qvl::protocol_of(record);
    const long long port = qvl::port_or_default(record);
    // A missing host or user compares equal to an empty one. Protocol and port go through the
    // helpers, not the raw optional fields.
    const auto same_connection = [&](const ConnectionInfo& other) {
        return qvl::protocol_of(other) == protocol && other.host.value_or("") == record.host.value_or("")
            && qvl::port_or_default(other) == port && other.username.value_or("") == record.username.value_or("");
    };
    for (const ConnectionInfo& other : saved) {
        if (same_connection(other))
            return connection_name(other);
    }

    const auto taken = [&](const std::string& name) {
        return std::any_of(saved.begin(), saved.end(),
                           [&](const ConnectionInfo& other) { return connection_name(other) == name; });
    };
    std::string type = record.type.value_or("ftp");
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string base = record.username.value_or("") + "@" + record.host.value_or("");
    const std::string port_text = std::to_string(port);
    // For user ann, host box, type sftp and port 2222 the tries are "ann@box", "ann@box (SFTP)",
    // "ann@box (2222)" and "ann@box (SFTP 2222)".
    for (const std::string& candidate :
         {base, base + " (" + type + ")", base + " (" + port_text + ")", base + " (" + type + " " + port_text + ")"}) {
        if (!taken(candidate))
            return candidate;
    }
    // Ends because `saved` is finite and each count gives a new text, the first being "ann@box
    // (SFTP 2222) 2".
    for (std::size_t count = 2;; ++count) {
        const std::string candidate = base + " (" + type + " " + port_text + ") " + std::to_string(count);
        if (!taken(candidate))
            return candidate;
    }
}

ConnectionStore::ConnectionStore(fs::path file) : file_(std::move(file)) {}

// Takes no lock: the file is replaced atomically, so a reader meets either the old list or the new
// one.
std::vector<ConnectionInfo> ConnectionStore::load() const
{
    try {
        return parse_records(qvl::files::read_whole_file(file_));
    } catch (const std::system_error& error) {
        // A missing file is the normal state before the first save and stays silent. This handler
        // must precede the one for std::exception, its base class.
        if (!is_missing(error))
            print_diagnostic("Error loading connections: ", error.what());
    } catch (const std::exception& error) {
        print_diagnostic("Error loading connections: ", error.what());
    }
    return {};
}

// The lock needs a file of its own: replacing the connections file puts a different file under its
// name, and a lock on the old one would not stop a process opening the new one.
fs::path ConnectionStore::lock_file() const
{
    // Beside the name the program uses, also when that name is a link: every instance
    // locks the same file whatever the link leads to.
    return file_.parent_path() / (file_.filename().string() + ".lock");
}

std::unique_ptr<qvl::files::ExclusiveFileLock> ConnectionStore::lock() const
{
    try {
        return std::make_unique<qvl::files::ExclusiveFileLock>(lock_file());
    } catch (const std::exception& error) {
        print_diagnostic("Error saving connections: ", error.what());
        return nullptr;
    }
}

bool ConnectionStore::save(const std::vector<ConnectionInfo>& records) const
{
    // The named variable keeps the lock until the function returns, so it covers the whole write.
    const auto held = lock();
    return held && save_locked(records);
}

// `change` may edit the list it is given and returns the list to write, or nothing when no write
// is needed. The second case counts as success, so false means that the lock or the save failed.
template <typename Change>
bool ConnectionStore::change_records(Change change) const
{
    const auto held = lock();
    if (!held)
        return false;
    // A damaged file reads as an empty list here, so an added record starts a new list and
    // save_locked first copies the old text aside. An unreadable file also reads as empty, but
    // save_locked then refuses to write.
    std::vector<ConnectionInfo> records = load();
    const std::optional<std::vector<ConnectionInfo>> changed = change(records);
    return !changed || save_locked(*changed);
}

// The caller must hold the lock, since reading, backing up and replacing are separate steps.
bool ConnectionStore::save_locked(const std::vector<ConnectionInfo>& records) const
{
    try {
        // Built before the file is touched, so a record that cannot be written as JSON fails with
        // no backup made and nothing replaced.
        const std::string text = records_text(records);

        // What stands there now is replaced only when it is sound or safely copied.
        std::optional<std::string> existing;
        try {
            existing = qvl::files::read_whole_file(file_);
        } catch (const std::system_error& error) {
            // Content that exists but cannot be read cannot be backed up either, so the save stops
            // here.
            if (!is_missing(error))
                throw;
        }
        if (existing) {
            bool damaged = false;
            try {
                // Parsed only for the verdict. Valid JSON of the wrong shape, such as an object at
                // the top, also counts as damaged.
                parse_records(*existing);
            } catch (const std::exception&) {
                damaged = true;
            }
            if (damaged)
                keep_backup(file_, *existing);
        }

        qvl::files::replace_file_atomically(file_, text, file_mode);
        return true;
    } catch (const std::exception& error) {
        print_diagnostic("Error saving connections: ", error.what());
        return false;
    }
}

ConnectionStore::AddResult ConnectionStore::add_new(const ConnectionInfo& record) const
{
    ConnectionInfo stored = record;
    stored.name = connection_name(record);
    stored.password.reset();
    // Kept outside the callback because change_records returns true both after a write and when
    // there was nothing to write.
    bool name_taken = false;
    const bool saved = change_records([&](std::vector<ConnectionInfo>& records) -> std::optional<std::vector<ConnectionInfo>> {
        name_taken = std::any_of(records.begin(), records.end(),
                                 [&](const ConnectionInfo& info) { return connection_name(info) == *stored.name; });
        if (name_taken)
            return std::nullopt;
        // `stored` may be moved from because the callback runs at most once and the name check is
        // already done.
        records.push_back(std::move(stored));
        // `records` is a reference, so without std::move the list would be copied into the result.
        return std::move(records);
    });
    if (name_taken)
        return AddResult::name_taken;
    return saved ? AddResult::saved : AddResult::failed;
}

bool ConnectionStore::add(const ConnectionInfo& record) const
{
    // With the old and the new name equal, replace keeps the position of the first match and drops
    // the others.
    return replace(connection_name(record), record);
}

bool ConnectionStore::replace(const std::string& old_name, const ConnectionInfo& record) const
{
    ConnectionInfo stored = record;
    stored.name = connection_name(record);
    stored.password.reset();

    return change_records([&](std::vector<ConnectionInfo>& records) -> std::optional<std::vector<ConnectionInfo>> {
        const auto old_place = std::find_if(records.begin(), records.end(), [&](const ConnectionInfo& info) {
            return connection_name(info) == old_name;
        });
        // Equals records.size() when no record has the old name.
        const std::size_t place = static_cast<std::size_t>(old_place - records.begin());
        std::vector<ConnectionInfo> kept;
        kept.reserve(records.size() + 1);
        // With records A, B, C, replacing A by a record named C gives C, B: the new record takes
        // A's place and the old C is dropped.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string name = connection_name(records[i]);
            // `stored` is copied here, not moved, because later rounds still compare against its
            // name.
            if (i == place)
                kept.push_back(stored);
            else if (name != old_name && name != *stored.name)
                kept.push_back(std::move(records[i]));
        }
        if (place == records.size())
            kept.push_back(std::move(stored));
        return kept;
    });
}

bool ConnectionStore::remove(const std::string& name) const
{
    return change_records([&](std::vector<ConnectionInfo>& records) -> std::optional<std::vector<ConnectionInfo>> {
        if (std::erase_if(records, [&](const ConnectionInfo& info) { return connection_name(info) == name; }) == 0)
            return std::nullopt; // nothing to change: no write
        return std::move(records);
    });
}

std::optional<ConnectionInfo> ConnectionStore::find(const std::string& name) const
{
    // The list is a temporary that lives as long as the loop, so the match can be moved out of it.
    for (ConnectionInfo& info : load()) {
        if (connection_name(info) == name)
            return std::move(info);
    }
    return std::nullopt;
}
