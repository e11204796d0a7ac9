#pragma once
// BookmarkStore: the user's favourite folders, local or on a saved connection, in
// ~/.qvl/bookmarks.json: a list in the user's order, rewritten whole and atomically
// after every change. A bookmark of a server keeps the saved connection's name, never
// a password.

#include <filesystem>
#include <string>
#include <vector>

namespace qvl::config {

struct Bookmark {
    std::string name;       // as the list shows it
    std::string path;       // native bytes
    std::string connection; // the saved connection's name; empty for a local folder

    bool operator==(const Bookmark&) const = default;
};

class BookmarkStore {
public:
    explicit BookmarkStore(std::filesystem::path file);

    // The bookmarks in order; none when the file is missing. A damaged file gives none
    // and one diagnostic line, and is kept as bookmarks.json.damaged at the next save.
    std::vector<Bookmark> load() const;
    // False (with a diagnostic line) when the file could not be written.
    bool save(const std::vector<Bookmark>& bookmarks) const;
    // Adds `bookmark` at the end unless the same folder is there already.
    enum class AddResult { added, already_there, failed };
    AddResult add(const Bookmark& bookmark) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// The name a new bookmark of `path` gets: its last component (with the connection's
// name for a server's folder).
std::string bookmark_name(const std::string& path, const std::string& connection);

} // namespace qvl::config
