/*
 * Exercises a store of connection records by saving, adding, replacing, removing and finding them
 * in a temporary home folder, then reading back both the records and the raw JSON file. The
 * fixture builds the folder, the configuration and the store in that order, and the tests reach
 * the same file through the store or by writing it directly. Checks cover what a caller sees,
 * meaning return values and the one-line diagnostic on standard output, and what the disk holds:
 * content, permissions, backups, the lock and leftovers. Later tests add a second process and
 * symbolic links.
 */
#include "core/config/connection_store.h"
#include "core/config/qvl_config.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the action and returns what it wrote to standard output. gtest allows one capture of a
// stream at a time, so calls must not be nested. An ASSERT that fails inside the action leaves
// only the lambda, and the test itself goes on with the next line.
std::string stdout_of(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// Builds a full record whose name is username@host, so record("b", "two", ...) is stored under
// "b@two". The default password means that nearly all tests hand the store a secret it has to
// drop.
ConnectionInfo record(std::string username, std::string host, std::string type, long long port,
                      std::string password = "pw-Xq81!secret")
{
    ConnectionInfo info;
    // The name has to be put together before host and username are moved from below; afterwards
    // both strings are in an unspecified state.
    info.name = username + "@" + host;
    info.type = std::move(type);
    info.host = std::move(host);
    info.port = port;
    info.username = std::move(username);
    info.password = std::move(password);
    return info;
}

// Compares all fields except the password, which is required to be absent whatever the expected
// record holds.
void expect_same_record(const ConnectionInfo& actual, const ConnectionInfo& expected)
{
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.port, expected.port);
    EXPECT_EQ(actual.username, expected.username);
    EXPECT_EQ(actual.key_file, expected.key_file);
    EXPECT_EQ(actual.keys_only, expected.keys_only);
    EXPECT_EQ(actual.password, std::nullopt) << "a loaded record never carries a password";
}

// Gives each test its own empty home folder, so files, backups and locks of one test cannot reach
// another.
class ConnectionStoreTest : public testing::Test {
protected:
    // The order of these three members matters: they are initialised as declared, config needs the
    // path of home, and store needs the file path from config. Destruction runs the other way, so
    // the folder goes last.
    TempDir home;
    QVLConfig config{home.path()};
    ConnectionStore store{config.connections_file};

    fs::path file() const { return config.connections_file; }

    // Names of everything in the config folder, hidden or not, for checks that nothing unexpected
    // was left. Sorted because directory_iterator gives entries in no fixed order.
    std::vector<std::string> folder_names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config.config_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Finds backups by their name prefix alone; the text after "bak-" is left open, so tests must
    // not depend on it.
    std::vector<fs::path> backups() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(config.config_dir)) {
            if (entry.path().filename().string().starts_with("connections.json.bak-"))
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // fs::status follows symbolic links, so for a linked file this gives the bits of the target,
    // not of the link.
    static fs::perms permissions(const fs::path& path) { return fs::status(path).permissions(); }
};

// Mode 0600. Tests compare with equality, so an extra execute bit fails them as much as a group or
// world bit.
constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

} // namespace

// --- Round trip and file layout ---------------------------------------------------------

TEST_F(ConnectionStoreTest, NoFileIsAnEmptyListWithoutDiagnostic)
{
    // Starts with one record so that the empty check proves load() returned an empty list, rather
    // than that nothing was assigned.
    std::vector<ConnectionInfo> loaded{ConnectionInfo{}};
    EXPECT_EQ(stdout_of([&] { loaded = store.load(); }), "");
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(store.file(), home / ".qvl/connections.json");
}

// Covers the fields that are easy to lose: a path with a space, keys_only, a name that is not
// user@host, text outside ASCII, a negative port and a record with almost nothing set. Position i
// is compared with position i, so a changed order fails too.
TEST_F(ConnectionStoreTest, SavedRecordsLoadBackInOrderWithoutPasswords)
{
    ConnectionInfo sparse; // every field is optional
    sparse.host = "bare.example";
    ConnectionInfo with_key = record("bob", "10.0.0.7", "sftp", 2222);
    with_key.key_file = "/home/bob/.ssh/work key";
    with_key.keys_only = true;
    with_key.name = "work server (keys)";
    const std::vector<ConnectionInfo> records = {
        record("alice", "ftp.example.org", "ftp", 21),
        with_key,
        record("Jos\xC3\xA9", "h\xC3\xB4te-\xF0\x9F\x93\x81.example", "sftp", -1),
        sparse,
    };
    // A successful save is silent. A check that fails inside the action prints its message into
    // the captured text as well.
    std::string printed = stdout_of([&] { EXPECT_TRUE(store.save(records)); });
    EXPECT_EQ(printed, "");

    const std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        expect_same_record(loaded[i], [&] {
            // The input records do carry passwords, so the expected copy has its own removed
            // before the comparison.
            ConnectionInfo expected = records[i];
            expected.password.reset();
            return expected;
        }());
    // The sparse record has neither name nor username, and a missing username counts as empty
    // text: "" + "@" + "bare.example".
    EXPECT_EQ(connection_name(loaded[3]), "@bare.example");
}

TEST_F(ConnectionStoreTest, FileIsOneIndentedAsciiDocument)
{
    ASSERT_TRUE(store.save({record("Jos\xC3\xA9", "h\xF0\x9F\x93\x81", "ftp", 21)}));
    EXPECT_EQ(read_file(file()), R"([
  {
    "name": "Jos\u00e9@h\ud83d\udcc1",
    "type": "ftp",
    "host": "h\ud83d\udcc1",
    "port": 21,
    "username": "Jos\u00e9"
  }
])");
    // An empty list is still written as a document. Zero bytes would count as damage on the next
    // load, as the "Empty" case further down shows.
    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(read_file(file()), "[]");
}

// --- Passwords --------------------------------------------------------------------------

TEST_F(ConnectionStoreTest, PasswordNeverReachesTheFile)
{
    // A text that occurs nowhere else, so that finding it in any file can only mean the password
    // leaked.
    const std::string password = "pw-Zr7#unique-text";
    // Goes through add, save and remove, because each of them rewrites the file, and captures
    // their output to search that too.
    const std::string printed = stdout_of([&] {
        ASSERT_TRUE(store.add(record("alice", "a.example", "ftp", 21, password)));
        ASSERT_TRUE(store.save({record("bob", "b.example", "sftp", 22, password), record("carol", "c.example", "ftp", 21, password)}));
        ASSERT_TRUE(store.add(record("dave", "d.example", "sftp", 22, password)));
        ASSERT_TRUE(store.remove("bob@b.example"));
    });
    EXPECT_EQ(printed.find(password), std::string::npos);
    // Walks the whole home folder, not just the connections file, so a lock, backup or temporary
    // file left behind is searched as well.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
    // Not even the key may appear, which also rules out an empty or null password entry.
    EXPECT_EQ(read_file(file()).find("password"), std::string::npos);
}

// A password typed into the file by hand is neither handed out nor written back.
TEST_F(ConnectionStoreTest, HandEditedPasswordIsDroppedByTheNextSave)
{
    home.file(".qvl/connections.json",
              R"([{"name": "u@h", "host": "h", "username": "u", "password": "in-clear-123", "extra": [1]}])");
    const std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].password, std::nullopt);
    // add() loads the existing records, changes the list and writes it all again, so this one call
    // is enough to clear the old password from the file.
    ASSERT_TRUE(store.add(record("v", "h", "ftp", 21)));
    EXPECT_EQ(read_file(file()).find("in-clear-123"), std::string::npos);
    // Fields the store does not know, here "extra" and "password", are not damage, so the rewrite
    // makes no backup.
    EXPECT_TRUE(backups().empty()) << "a sound file needs no backup";
}

// --- Permissions and atomic replacement ---------------------------------------------------

TEST_F(ConnectionStoreTest, FileIsReadableByTheUserOnly)
{
    // With the umask at 0 nothing is masked out, so the mode seen below is the one the store
    // itself asks for. The umask belongs to the whole process and is put back before the first
    // ASSERT, which could leave the test early.
    const mode_t saved_umask = ::umask(0);
    const bool saved = store.save({record("a", "h", "ftp", 21)});
    ::umask(saved_umask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(permissions(file()), owner_only);

    // A file made readable to others by hand is narrowed again by the next save.
    fs::permissions(file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(store.add(record("b", "h", "sftp", 22)));
    EXPECT_EQ(permissions(file()), owner_only);
}

// A file size limit makes the write fail halfway, as a full disk would; unlike
// permission bits it also holds for root.
TEST_F(ConnectionStoreTest, FailedSaveLeavesTheOldFileWholeAndNoTemporary)
{
    // The earlier good save provides the content that has to survive the failing one.
    ASSERT_TRUE(store.save({record("kept", "old.example", "ftp", 21)}));
    const std::string old_content = read_file(file());
    std::vector<ConnectionInfo> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(record("user" + std::to_string(i), "host.example", "sftp", 22));

    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    rlimit small_limit = saved_limit;
    // The 200 records take well over 100 bytes each in the indented format, so the document passes
    // 20,000 bytes and must hit the limit. The limit covers the capture as well, since gtest
    // collects standard output in a file.
    small_limit.rlim_cur = 2048; // room for the captured diagnostic, not for the records
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // write() fails with EFBIG and the store can report the error.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    // Starts as true, so the false expected below can only come from save().
    bool saved = true;
    const std::string printed = stdout_of([&] { saved = store.save(many); });
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    // Limit and handler are both restored before any check runs, because gtest may write its own
    // report to a file.
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(printed.starts_with("Error saving connections: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_file(file()), old_content);
    // The lock file stays after a save by design of this check; a partly written temporary would
    // show up as a third name.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"connections.json", "connections.json.lock"}));
}

// The byte E9 is "é" in Latin-1 but an incomplete sequence in UTF-8, which JSON text cannot carry.
// Writing a substitute character would silently change the user name, so the save has to fail and
// keep the old file.
TEST_F(ConnectionStoreTest, TextThatIsNotUtf8FailsTheSaveInsteadOfChangingTheName)
{
    ASSERT_TRUE(store.save({record("kept", "old.example", "ftp", 21)}));
    const std::string old_content = read_file(file());
    bool saved = true;
    const std::string printed = stdout_of([&] { saved = store.add(record("caf\xE9", "h", "ftp", 21)); });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(printed.starts_with("Error saving connections: ")) << printed;
    EXPECT_EQ(read_file(file()), old_content);
}

// A folder in the file's place can be neither read nor replaced. Load still returns an empty list,
// so the diagnostic is what tells this apart from a missing file, which loads silently.
TEST_F(ConnectionStoreTest, FolderUnderTheFileNameFailsLoadAndSave)
{
    fs::create_directory(file());
    EXPECT_TRUE(stdout_of([&] { EXPECT_TRUE(store.load().empty()); }).starts_with("Error loading connections: "));
    EXPECT_TRUE(stdout_of([&] { EXPECT_FALSE(store.save({})); }).starts_with("Error saving connections: "));
    EXPECT_TRUE(fs::is_directory(file()));
}

// --- Damaged files ----------------------------------------------------------------------

struct DamagedCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* label;
    std::string content;
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DamagedCase. Printing the label keeps failure messages short, as one case is about 200,000
// characters long.
void PrintTo(const DamagedCase& test_case, std::ostream* out)
{
    *out << test_case.label;
}

// Joins the store fixture with the parameter interface, so each case runs with a fresh home
// folder.
class DamagedFileTest : public ConnectionStoreTest, public testing::WithParamInterface<DamagedCase> {};

// Loading reports damage and leaves the file alone; the first change afterwards keeps a copy and
// then starts a new list.
TEST_P(DamagedFileTest, DiagnosticEmptyListAndABackupBeforeTheNextSave)
{
    const std::string damaged = GetParam().content;
    home.file(".qvl/connections.json", damaged);

    std::vector<ConnectionInfo> loaded{ConnectionInfo{}};
    const std::string printed = stdout_of([&] { loaded = store.load(); });
    EXPECT_TRUE(printed.starts_with("Error loading connections: ")) << printed;
    // Exactly one newline: the diagnostic stays a single line even if the parser's message or the
    // file content holds line breaks.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(read_file(file()), damaged) << "loading never changes the file";

    // The add succeeds in spite of the damage. Its output is captured to keep the test log clean,
    // and is not checked.
    stdout_of([&] { EXPECT_TRUE(store.add(record("new", "h", "sftp", 22))); });
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    // The backup is byte for byte the damaged file, so a user can still recover records from it by
    // hand.
    EXPECT_EQ(read_file(kept[0]), damaged);
    EXPECT_EQ(permissions(kept[0]), owner_only);
    // Only the new record is there. In the "RecordNotAnObject" case the sound record "a@b" is not
    // carried over either: a file is accepted whole or not at all.
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_EQ(store.load()[0].name, "new@h");
}

// Several cases are almost valid. "NulByte" passes its length of 4 because the constructor would
// otherwise stop at the NUL and leave a sound "[]". "ByteOrderMark" has a sound "[]" behind three
// extra bytes. "DeepNesting" is balanced, 100,001 levels deep, and would exhaust the stack of a
// parser that recurses without a limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    testing::Values(DamagedCase{"Empty", ""},
                    DamagedCase{"Truncated", R"([{"name": "a@b", "host": )"},
                    DamagedCase{"TrailingText", R"([] x)"},
                    DamagedCase{"ByteOrderMark", "\xEF\xBB\xBF[]"},
                    DamagedCase{"NulByte", std::string("[]\0[", 4)},
                    DamagedCase{"ObjectAtTopLevel", R"({"name": "a@b"})"},
                    DamagedCase{"RecordNotAnObject", R"([{"name": "a@b"}, "c@d"])"},
                    DamagedCase{"PortIsText", R"([{"name": "a@b", "port": "21"}])"},
                    DamagedCase{"PortIsFraction", R"([{"name": "a@b", "port": 21.5}])"},
                    DamagedCase{"HostIsNumber", R"([{"name": "a@b", "host": 7}])"},
                    DamagedCase{"KeysOnlyIsText", R"([{"name": "a@b", "keys_only": "yes"}])"},
                    DamagedCase{"DeepNesting", "[" + std::string(100000, '[') + std::string(100000, ']') + "]"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.label; });

// The two damaged versions follow each other almost at once, so backup names must differ even
// then, or the second would overwrite the first. No load() comes before the adds: add() notices
// the damage by itself.
TEST_F(ConnectionStoreTest, EveryDamagedVersionGetsABackupOfItsOwn)
{
    home.file(".qvl/connections.json", "first damage");
    stdout_of([&] { ASSERT_TRUE(store.add(record("a", "h", "ftp", 21))); });
    home.file(".qvl/connections.json", "second damage");
    stdout_of([&] { ASSERT_TRUE(store.add(record("b", "h", "ftp", 21))); });

    std::vector<std::string> contents;
    for (const auto& backup : backups())
        contents.push_back(read_file(backup));
    // Sorted by content, because the order of the backup names is not part of what is checked.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first damage", "second damage"}));
}

// --- Records by name ----------------------------------------------------------------------

TEST_F(ConnectionStoreTest, AddReplacesByNameInPlaceAndRemoveDropsByName)
{
    ASSERT_TRUE(store.add(record("a", "one", "ftp", 21)));
    ASSERT_TRUE(store.add(record("b", "two", "ftp", 21)));
    ASSERT_TRUE(store.add(record("c", "three", "ftp", 21)));
    ASSERT_TRUE(store.add(record("b", "two", "sftp", 2022)));

    std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1].name, "b@two");
    EXPECT_EQ(loaded[1].type, "sftp");
    EXPECT_EQ(loaded[1].port, 2022);
    EXPECT_EQ(store.find("b@two")->port, 2022);
    EXPECT_FALSE(store.find("nobody@nowhere"));

    ASSERT_TRUE(store.remove("a@one"));
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "b@two");
    EXPECT_EQ(loaded[1].name, "c@three");
}

// replace() looks for the old name and stores the new record in that position, whereas add() with
// a changed name would append a second record.
TEST_F(ConnectionStoreTest, ReplaceRenamesInPlaceAndDropsTheOtherRecordOfTheNewName)
{
    ASSERT_TRUE(store.add(record("a", "one", "ftp", 21)));
    ASSERT_TRUE(store.add(record("b", "two", "ftp", 21)));
    ASSERT_TRUE(store.add(record("c", "three", "ftp", 21)));

    ASSERT_TRUE(store.replace("b@two", record("b", "2.example", "ftp", 2121)));
    std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1].name, "b@2.example");
    EXPECT_EQ(loaded[1].port, 2121);

    // Renamed onto an existing name: the edited record keeps its place, the other goes.
    ASSERT_TRUE(store.replace("c@three", record("a", "one", "sftp", 22)));
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "b@2.example");
    EXPECT_EQ(loaded[1].name, "a@one");
    EXPECT_EQ(loaded[1].type, "sftp");
}

// Without a name of its own, a record is stored and found as username@host, and it comes back from
// load with that name set.
TEST_F(ConnectionStoreTest, RecordWithoutNameIsKeyedByUserAndHost)
{
    ConnectionInfo unnamed = record("u", "h", "ftp", 21);
    unnamed.name.reset();
    ASSERT_TRUE(store.add(unnamed));
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_EQ(store.load()[0].name, "u@h");
    EXPECT_TRUE(store.find("u@h"));
}

// The store does not write duplicate names itself, but a file may hold them. With x, y, x the add
// replaces the first x with port 3 and drops the second, leaving two records; remove takes both x
// records and leaves y.
TEST_F(ConnectionStoreTest, DuplicatesInTheFileCollapseOnReplaceAndGoTogetherOnRemove)
{
    home.file(".qvl/connections.json",
              R"([{"name": "x@h", "port": 1}, {"name": "y@h"}, {"name": "x@h", "port": 2}])");
    ASSERT_TRUE(store.add(record("x", "h", "ftp", 3)));
    std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].port, 3);

    home.file(".qvl/connections.json", R"([{"name": "x@h"}, {"name": "y@h"}, {"name": "x@h"}])");
    ASSERT_TRUE(store.remove("x@h"));
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "y@h");
}

// Files written before records had names of their own or keys-only logins, and files of
// a later version with fields this one does not know, all load.
TEST_F(ConnectionStoreTest, OlderAndNewerFilesLoad)
{
    const std::string older = R"([
  {"type": "ftp", "host": "127.0.0.1", "port": 2121, "username": "alice"},
  {"type": "sftp", "host": "qvltest", "port": 22, "username": ""}
])";
    home.file(".qvl/connections.json", older);
    std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(connection_name(loaded[0]), "alice@127.0.0.1");
    EXPECT_EQ(connection_name(loaded[1]), "@qvltest");
    // A missing keys_only reads as false, so older records keep allowing password logins.
    EXPECT_FALSE(loaded[1].keys_only);
    EXPECT_TRUE(store.find("alice@127.0.0.1").has_value());

    // Adding a record rewrites the file; the older records keep their names and fields
    // and gain no keys_only.
    ASSERT_EQ(store.add_new(record("bob", "h", "sftp", 22)), ConnectionStore::AddResult::saved);
    const std::string text = read_file(file());
    EXPECT_EQ(text.find("keys_only"), std::string::npos) << text;
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(connection_name(loaded[0]), "alice@127.0.0.1");
    EXPECT_EQ(loaded[0].port, 2121);

    // The fields "colour" and "tags" are skipped without making the file count as damaged, and the
    // known fields around them are read.
    home.file(".qvl/connections.json",
              R"([{"name": "n", "host": "h", "keys_only": true, "colour": "blue", "tags": ["a"], "port": 7}])");
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "n");
    EXPECT_TRUE(loaded[0].keys_only);
    EXPECT_EQ(loaded[0].port, 7);
}

// The saved record is kept whatever it is called: a new one of a taken name is refused
// without a write, so that the caller can ask before anything is replaced.
TEST_F(ConnectionStoreTest, AddNewKeepsRecordsThatDifferOnlyByProtocolOrPort)
{
    using Result = ConnectionStore::AddResult;
    ConnectionInfo ftp = record("alice", "127.0.0.1", "ftp", 2121);
    ConnectionInfo ftps = record("alice", "127.0.0.1", "ftps", 2990);
    ASSERT_EQ(store.add_new(ftp), Result::saved);
    // The raw text is kept so that the refused add can be shown to have left the file exactly as
    // it was.
    const std::string after_first = read_file(file());
    EXPECT_EQ(store.add_new(ftps), Result::name_taken) << "both are named alice@127.0.0.1";
    EXPECT_EQ(read_file(file()), after_first);

    // The plain name is taken, so the protocol in capitals is added. For the next record "(FTPS)"
    // is taken as well, and its port 3990 makes the name unique.
    ftps.name = proposed_connection_name(store.load(), ftps);
    EXPECT_EQ(ftps.name, "alice@127.0.0.1 (FTPS)");
    ASSERT_EQ(store.add_new(ftps), Result::saved);
    ConnectionInfo other_port = record("alice", "127.0.0.1", "ftps", 3990);
    other_port.name = proposed_connection_name(store.load(), other_port);
    ASSERT_EQ(store.add_new(other_port), Result::saved);

    const std::vector<ConnectionInfo> loaded = store.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].name, "alice@127.0.0.1");
    EXPECT_EQ(loaded[0].type, "ftp");
    EXPECT_EQ(loaded[1].name, "alice@127.0.0.1 (FTPS)");
    EXPECT_EQ(loaded[1].port, 2990);
    EXPECT_EQ(loaded[2].name, "alice@127.0.0.1 (3990)");
    EXPECT_EQ(loaded[2].port, 3990);

    // An unreadable place is a failure, not a taken name.
    fs::remove(file());
    fs::create_directory(file());
    // add_new() has to read the list before it can say whether a name is free. With a folder in
    // the file's place that read fails, and the result must not invite the caller to overwrite
    // anything.
    stdout_of([&] { EXPECT_EQ(store.add_new(record("x", "y", "ftp", 21)), Result::failed); });
}

// The steps are tried in order until a name is free: plain user@host, protocol, port, protocol
// with port, then a counter. Works on a plain list, so no store or file is needed.
TEST(ProposedConnectionName, UniqueByProtocolThenPort)
{
    const auto saved_record = [](const char* name, const char* type, long long port) {
        ConnectionInfo info = record("alice", "127.0.0.1", type, port);
        info.name = name;
        return info;
    };
    const std::vector<ConnectionInfo> saved = {
        saved_record("alice@127.0.0.1", "ftp", 2121),
        saved_record("alice@127.0.0.1 (FTPS)", "ftps", 2990),
    };
    struct Case {
        const char* label;
        std::vector<ConnectionInfo> saved;
        ConnectionInfo record;
        std::string expected;
    };
    ConnectionInfo unnamed_old = record("alice", "127.0.0.1", "sftp", 22);
    unnamed_old.name.reset();
    // With 21 already used, "ThenBoth" gives "(FTPS 21)"; with that used too, the counter starts
    // at 2. The added records have ports 1 and 2 on purpose: with port 21 they would be the same
    // connection as the new one, which gets its saved name back, as "SameConnectionTakesItsName"
    // shows for port 2990.
    const Case cases[] = {
        {"FreeName", saved, record("bob", "127.0.0.1", "ftp", 2121), "bob@127.0.0.1"},
        {"ProtocolMakesItUnique", saved, record("alice", "127.0.0.1", "sftp", 22), "alice@127.0.0.1 (SFTP)"},
        {"ThenThePort", saved, record("alice", "127.0.0.1", "ftps", 3990), "alice@127.0.0.1 (3990)"},
        {"ThenBoth",
         {saved[0], saved[1], saved_record("alice@127.0.0.1 (21)", "ftps", 1)},
         record("alice", "127.0.0.1", "ftps", 21),
         "alice@127.0.0.1 (FTPS 21)"},
        {"ThenACounter",
         {saved[0], saved[1], saved_record("alice@127.0.0.1 (21)", "ftps", 1),
          saved_record("alice@127.0.0.1 (FTPS 21)", "ftps", 2)},
         record("alice", "127.0.0.1", "ftps", 21),
         "alice@127.0.0.1 (FTPS 21) 2"},
        {"SameConnectionTakesItsName", saved, record("alice", "127.0.0.1", "ftps", 2990), "alice@127.0.0.1 (FTPS)"},
        {"NamelessRecordCountsByUserAndHost", {unnamed_old}, record("alice", "127.0.0.1", "ftp", 21),
         "alice@127.0.0.1 (FTP)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposed_connection_name(c.saved, c.record), c.expected) << c.label;
}

// The record being gone is what the caller wanted, so an unknown name counts as success, and no
// empty file is created for it.
TEST_F(ConnectionStoreTest, RemovingAnUnknownNameWritesNothing)
{
    EXPECT_TRUE(store.remove("nobody@nowhere"));
    EXPECT_FALSE(fs::exists(file()));
}

// --- Several program instances ----------------------------------------------------------

TEST_F(ConnectionStoreTest, TwoProcessesAddingRecordsLoseNone)
{
    constexpr int per_writer = 50; // enough to interleave: without the lock, about a third were lost
    std::vector<pid_t> writers;
    for (const std::string writer : {"a", "b"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which runs no destructors and no gtest reporting; the
        // home folder and the test result stay in the hands of the parent. The exit status is its
        // only way to report a failed add.
        if (pid == 0) {
            // The child's own store, as a second program instance would have it.
            const ConnectionStore own(config.connections_file);
            bool all_saved = true;
            // add() stands to the left of && so that it still runs after an earlier failure.
            for (int i = 0; i < per_writer; ++i)
                all_saved = own.add(record(writer + std::to_string(i), "host.example", "sftp", 22)) && all_saved;
            ::_exit(all_saved ? 0 : 1);
        }
        writers.push_back(pid);
    }
    // Both children must have ended before the list is read, otherwise records still being written
    // would look lost.
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto loaded = store.load();
    // The names a0 to a49 and b0 to b49 are all different, so no add replaces another and 2 * 50 =
    // 100 records must remain.
    EXPECT_EQ(loaded.size(), 2u * per_writer);
    for (const std::string writer : {"a", "b"})
        for (int i = 0; i < per_writer; ++i)
            EXPECT_TRUE(store.find(writer + std::to_string(i) + "@host.example").has_value()) << writer << i;
}

TEST_F(ConnectionStoreTest, ALinkedFileStaysALinkAndItsTargetIsReplacedWhole)
{
    // Users keep dotfiles elsewhere and link them in: the link is followed, the file it
    // leads to is replaced by rename (never rewritten in place) and made owner-only.
    TempDir dotfiles;
    const fs::path target = dotfiles.file("qvl/connections.json", "[]");
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, file());
    // stat() follows links and gives the inode of the file itself. A rename puts a new inode under
    // the name, while writing in place would keep the old one.
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    ASSERT_TRUE(store.add(record("linked", "host.example", "ftp", 21)));

    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), target);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the target's place";
    EXPECT_EQ(permissions(target), owner_only);
    ASSERT_EQ(store.load().size(), 1u);
    // Nothing is left beside the target, and the lock lives beside the link.
    std::vector<std::string> beside_target;
    // A rename works only within one file system, so the temporary belongs next to the target;
    // this checks that it is gone again.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        beside_target.push_back(entry.path().filename().string());
    EXPECT_EQ(beside_target, std::vector<std::string>{"connections.json"});
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"connections.json", "connections.json.lock"}));
}

TEST_F(ConnectionStoreTest, ALinkToAnotherUsersFileIsNotTakenOver)
{
    // Run as root, replacing the target would make another user's file root's own and
    // unreadable to them: the save fails instead and the target is left as it is.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that belongs to another user";
    // Any id other than root's own serves here; the file only has to belong to somebody else.
    constexpr uid_t other_user = 65534;
    TempDir elsewhere;
    const fs::path target = elsewhere.file("connections.json", "[]");
    ASSERT_EQ(::chown(target.c_str(), other_user, other_user), 0);
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, file());
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    bool saved = true;
    const std::string printed = stdout_of([&] { saved = store.add(record("linked", "host.example", "ftp", 21)); });

    EXPECT_FALSE(saved);
    EXPECT_TRUE(printed.starts_with("Error saving connections: ")) << printed;
    // The message names the target and not the link, since the target is the file whose owner has
    // to be looked at.
    EXPECT_NE(printed.find(target.string()), std::string::npos) << printed;
    EXPECT_NE(printed.find("belongs to another user"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // Same inode, owner, mode and content: the file was neither replaced nor changed in place. The
    // mask 07777 removes the file type bits from st_mode before the comparison.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, other_user);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_TRUE(fs::is_symlink(file()));
    std::vector<std::string> beside_target;
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        beside_target.push_back(entry.path().filename().string());
    EXPECT_EQ(beside_target, std::vector<std::string>{"connections.json"});
}
