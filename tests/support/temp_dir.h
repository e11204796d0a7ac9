#pragma once
// A temporary folder that tests fill with files, folders and links and that is removed
// with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

class TempDir {
public:
    // A fresh folder in `parent`, by default the system's temporary folder.
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::string pattern = (parent / "qvl-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        // Folders made read-only by a test must become writable again to be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

    // Creates a file with the given content, making missing parent folders.
    std::filesystem::path file(const std::string& relative, const std::string& content = {}) const
    {
        const auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << content;
        return target;
    }
    std::filesystem::path dir(const std::string& relative) const
    {
        const auto target = path_ / relative;
        std::filesystem::create_directories(target);
        return target;
    }
    std::filesystem::path link(const std::string& relative, const std::string& target) const
    {
        const auto where = path_ / relative;
        std::filesystem::create_directories(where.parent_path());
        std::filesystem::create_symlink(target, where);
        return where;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name in a folder tree, relative to it; shows stray temporary files.
inline std::set<std::string> tree_of(const std::filesystem::path& root)
{
    std::set<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it)
        names.insert(it->path().lexically_relative(root).string());
    return names;
}
