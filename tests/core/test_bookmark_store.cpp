// The bookmarks file: its order, names and paths byte for byte, duplicates, and a
// damaged file that is kept rather than lost.
#include "core/config/bookmark_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

using qvl::config::Bookmark;
using qvl::config::BookmarkStore;

namespace {

// A missing file gives an empty string rather than an error, so a check that some text is absent
// needs another one that the file exists.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(BookmarkStoreTest, KeepsOrderNamesAndPathsByteForByte)
{
    TempDir home;
    const BookmarkStore store(home / ".qvl" / "bookmarks.json");
    EXPECT_TRUE(store.load().empty()); // no file yet
    // The byte \xe9 followed by a space, or at the end, is not valid UTF-8, so a store that
    // converted its text would fail the comparison below.
    const std::vector<Bookmark> bookmarks = {
        {"Photos", "/home/me/Photos", ""},
        {"caf\xe9 (Latin-1)", "/data/caf\xe9", ""},
        {"site on alice@host", "/var/www", "alice@host"},
    };
    ASSERT_TRUE(store.save(bookmarks));
    EXPECT_EQ(store.load(), bookmarks);
    struct stat status {};
    ASSERT_EQ(::stat(store.file().c_str(), &status), 0);
    // Only the owner may read and write the file; the mask drops the file type bits from st_mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(store.file()).find("password"), std::string::npos);

    // The same folder (on the same server) is kept once.
    EXPECT_EQ(store.add({"again", "/var/www", "alice@host"}), BookmarkStore::AddResult::already_there);
    // The same path with another connection is a different bookmark, which makes 3 + 1 = 4, as
    // "again" was turned down.
    EXPECT_EQ(store.add({"local www", "/var/www", ""}), BookmarkStore::AddResult::added);
    EXPECT_EQ(store.load().size(), 4u);
}

TEST(BookmarkStoreTest, ADamagedFileLoadsAsNoneAndIsKeptBeforeTheNextSave)
{
    TempDir home;
    const BookmarkStore store(home / "bookmarks.json");
    // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
    // before load() reads it.
    std::ofstream(store.file()) << "{\"bookmarks\": [ {\"name\": ";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.load().empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error loading bookmarks: "), std::string::npos);
    ASSERT_TRUE(store.save({{"Home", "/home/me", ""}}));
    EXPECT_EQ(read_text(home / "bookmarks.json.damaged"), "{\"bookmarks\": [ {\"name\": ");
    EXPECT_EQ(store.load(), (std::vector<Bookmark>{{"Home", "/home/me", ""}}));
}

TEST(BookmarkStoreTest, NamesComeFromTheFolderAndTheConnection)
{
    // A slash at the end does not count, and the root, which has no last part, is named by its
    // path.
    EXPECT_EQ(qvl::config::bookmark_name("/home/me/Photos/", ""), "Photos");
    EXPECT_EQ(qvl::config::bookmark_name("/", ""), "/");
    EXPECT_EQ(qvl::config::bookmark_name("/var/www", "alice@host"), "www on alice@host");
}
