#include "core/config/bookmark_store.h"

#include "core/config/json_bytes.h"
#include "core/platform/atomic_file.h"
#include "core/platform/diagnostics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <system_error>

namespace qvl::config {
namespace {

using Json = nlohmann::ordered_json;
constexpr mode_t file_mode = 0600;

// A byte string as {"text": ...} where it is UTF-8, else {"hex": ...}.
Json bytes_json(const std::string& bytes)
{
    return valid_utf8(bytes) ? Json{{"text", bytes}} : Json{{"hex", to_hex(bytes)}};
}

std::optional<std::string> bytes_from(const Json& json)
{
    if (json.is_string())
        return json.get<std::string>();
    if (!json.is_object())
        return std::nullopt;
    if (const auto text = json.find("text"); text != json.end() && text->is_string())
        return text->get<std::string>();
    if (const auto hex = json.find("hex"); hex != json.end() && hex->is_string())
        return from_hex(hex->get<std::string>());
    return std::nullopt;
}

std::vector<Bookmark> parse(const std::string& text)
{
    const Json document = Json::parse(text);
    const Json& list = document.at("bookmarks");
    std::vector<Bookmark> bookmarks;
    for (const Json& entry : list) {
        Bookmark bookmark;
        const std::optional<std::string> name = bytes_from(entry.at("name"));
        const std::optional<std::string> path = bytes_from(entry.at("path"));
        if (!name || !path)
            throw std::runtime_error("a bookmark without a name or a path");
        bookmark.name = *name;
        bookmark.path = *path;
        if (const auto connection = entry.find("connection"); connection != entry.end() && connection->is_string())
            bookmark.connection = connection->get<std::string>();
        bookmarks.push_back(std::move(bookmark));
    }
    return bookmarks;
}

std::optional<std::string> read_if_there(const std::filesystem::path& file)
{
    try {
        return qvl::files::read_whole_file(file);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
}

} // namespace

BookmarkStore::BookmarkStore(std::filesystem::path file)
    : file_(std::move(file))
{
}

std::vector<Bookmark> BookmarkStore::load() const
{
    try {
        const std::optional<std::string> text = read_if_there(file_);
        return text ? parse(*text) : std::vector<Bookmark>{};
    } catch (const std::exception& error) {
        print_diagnostic("Error loading bookmarks: ", error.what());
        return {};
    }
}

bool BookmarkStore::save(const std::vector<Bookmark>& bookmarks) const
{
    try {
        Json list = Json::array();
        for (const Bookmark& bookmark : bookmarks) {
            Json entry = {{"name", bytes_json(bookmark.name)}, {"path", bytes_json(bookmark.path)}};
            if (!bookmark.connection.empty())
                entry["connection"] = bookmark.connection;
            list.push_back(std::move(entry));
        }
        const Json document = {{"version", 1}, {"bookmarks", std::move(list)}};
        // A file that does not parse (a hand edit gone wrong) is kept before it is replaced.
        if (const std::optional<std::string> existing = read_if_there(file_)) {
            bool damaged = false;
            try {
                parse(*existing);
            } catch (const std::exception&) {
                damaged = true;
            }
            std::filesystem::path backup = file_;
            backup += ".damaged";
            if (damaged && !std::filesystem::exists(backup))
                qvl::files::write_new_file(backup, *existing, file_mode);
        }
        std::filesystem::create_directories(file_.parent_path());
        qvl::files::replace_file_atomically(file_, document.dump(2) + "\n", file_mode);
        return true;
    } catch (const std::exception& error) {
        print_diagnostic("Error saving bookmarks: ", error.what());
        return false;
    }
}

BookmarkStore::AddResult BookmarkStore::add(const Bookmark& bookmark) const
{
    std::vector<Bookmark> bookmarks = load();
    if (std::any_of(bookmarks.begin(), bookmarks.end(), [&bookmark](const Bookmark& kept) {
            return kept.path == bookmark.path && kept.connection == bookmark.connection;
        }))
        return AddResult::already_there;
    bookmarks.push_back(bookmark);
    return save(bookmarks) ? AddResult::added : AddResult::failed;
}

std::string bookmark_name(const std::string& path, const std::string& connection)
{
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    std::string name(slash == std::string_view::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1));
    if (!connection.empty())
        name += " on " + connection;
    return name;
}

} // namespace qvl::config
