/*
 * Turns what a synchronization saw of a folder pair into a JSON file and back, and tells whether
 * an entry still matches its record. record_of makes a record from a snapshot entry,
 * save_sync_state writes the whole map, and load_sync_state rebuilds it for find and
 * unchanged_since. The file name is derived from the two location texts, so saving and loading
 * must use the same texts in the same order. Errors while parsing or writing are caught and
 * printed as a diagnostic.
 */
#include "jobs/sync/sync_state.h"

#include "core/config/json_bytes.h"
#include "core/platform/atomic_file.h"
#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"
#include "jobs/hashing.h"
#include "jobs/sync/entry_comparison.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace qvl::sync {

namespace {

using Json = nlohmann::ordered_json;

using config::from_hex;
using config::to_hex;
using config::valid_utf8;

Json side_json(const SideRecord& side)
{
    Json json = Json::object();
    json["dir"] = side.is_dir;
    json["size"] = side.size;
    // An unknown time is written as null; side_from finds no integer there and leaves the time
    // empty again.
    json["modified"] = side.modified ? Json(*side.modified) : Json(nullptr);
    return json;
}

std::optional<SideRecord> side_from(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    SideRecord side;
    // A missing key takes the default, but a key of the wrong type throws, which makes
    // load_sync_state give up the whole file.
    side.is_dir = json.value("dir", false);
    side.size = json.value("size", std::uint64_t{0});
    if (const auto it = json.find("modified"); it != json.end() && it->is_number_integer())
        side.modified = it->get<std::int64_t>();
    return side;
}

} // namespace

const PairRecord* SyncState::find(const std::string& path) const
{
    const auto it = entries.find(path);
    return it == entries.end() ? nullptr : &it->second;
}

bool unchanged_since(const SideRecord& record, const SnapshotEntry& entry)
{
    if (record.is_dir != entry.is_dir)
        return false;
    // A folder matches on its kind alone: its size and time are not compared.
    if (record.is_dir)
        return true;
    if (record.size != entry.size)
        return false;
    return !record.modified || same_time(record.modified, entry.modified, entry.precision);
}

SideRecord record_of(const SnapshotEntry& entry)
{
    return {entry.is_dir, entry.is_dir ? 0 : entry.size, entry.modified};
}

std::filesystem::path sync_state_path(const std::filesystem::path& folder, const std::string& left,
                                      const std::string& right)
{
    std::string pair = left;
    // The NUL keeps pairs apart that would otherwise join to the same text: "ab" with "c" and "a"
    // with "bc" would both give "abc" and share one file.
    pair += '\0';
    pair += right;
    return folder / (jobs::hash_hex(jobs::HashAlgorithm::sha256, pair).substr(0, 32) + ".json");
}

std::filesystem::path default_sync_state_folder()
{
    return std::filesystem::path(platform::home_directory()) / ".qvl" / "sync";
}

SyncState load_sync_state(const std::filesystem::path& file)
{
    SyncState state;
    std::error_code absent;
    if (!std::filesystem::exists(file, absent))
        return state;
    try {
        const Json json = Json::parse(files::read_whole_file(file));
        for (const Json& item : json.at("entries")) {
            std::optional<std::string> path;
            if (item.contains("path"))
                path = item.at("path").get<std::string>();
            else if (item.contains("path_hex"))
                path = from_hex(item.at("path_hex").get<std::string>());
            if (!path)
                continue;
            PairRecord record;
            if (item.contains("left"))
                record.left = side_from(item.at("left"));
            if (item.contains("right"))
                record.right = side_from(item.at("right"));
            state.entries[*path] = record;
        }
    } catch (const std::exception& error) {
        print_diagnostic("Error reading sync state " + file.string(), error.what());
        // Not `state`: the entries read before the error are dropped too, so that a half-read
        // state does not pass for a full one.
        return {};
    }
    return state;
}

bool save_sync_state(const std::filesystem::path& file, const std::string& left, const std::string& right,
                     const SyncState& state)
{
    Json json = Json::object();
    // JSON text has to be UTF-8 and dump throws on other bytes, so such texts are kept as hex
    // digits. load_sync_state does not read these two keys back.
    json["left"] = valid_utf8(left) ? left : to_hex(left);
    json["right"] = valid_utf8(right) ? right : to_hex(right);
    Json entries = Json::array();
    for (const auto& [path, record] : state.entries) {
        Json item = Json::object();
        if (valid_utf8(path))
            item["path"] = path;
        else
            item["path_hex"] = to_hex(path);
        if (record.left)
            item["left"] = side_json(*record.left);
        if (record.right)
            item["right"] = side_json(*record.right);
        entries.push_back(std::move(item));
    }
    json["entries"] = std::move(entries);
    try {
        std::filesystem::create_directories(file.parent_path());
        // Mode 0600 lets only the owner read the list of paths.
        files::replace_file_atomically(file, json.dump(1, '\t', true) + "\n", 0600);
        return true;
    } catch (const std::exception& error) {
        print_diagnostic("Error saving sync state " + file.string(), error.what());
        return false;
    }
}

} // namespace qvl::sync
