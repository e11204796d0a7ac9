// The trash: info files and their Path values, the home trash and mount trashes, the
// round trip with Debian's trash-cli in both directions, restore's refusals, damaged
// trashes, and the job that moves a selection.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/trash/trash.h"
#include "jobs/trash/trash_info.h"
#include "jobs/trash/trash_job.h"
#include "jobs/trash/trash_location.h"
#include "second_file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace qvl::trash;

namespace {

// Sets an environment variable (or clears it, for nullopt) for the object's life.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) const
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> saved_;
};

struct ProgramRun {
    int exit_code = -1;
    std::string output;
};

// Runs `argv` in `folder` without a shell, `input` on its standard input; the
// environment (XDG_DATA_HOME above all) is the test's.
ProgramRun run_program(const std::vector<std::string>& argv, const fs::path& folder, const std::string& input = {})
{
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The answers are a few bytes: they fit in the pipe before the program reads them.
    if (!input.empty() && ::write(in_pipe[1], input.data(), input.size()) < 0)
        ADD_FAILURE() << "cannot write to " << argv[0];
    ::close(in_pipe[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool trash_cli_installed()
{
    return ::access("/usr/bin/trash-list", X_OK) == 0 && ::access("/usr/bin/trash-put", X_OK) == 0
        && ::access("/usr/bin/trash-restore", X_OK) == 0;
}

#define REQUIRE_TRASH_CLI()                                                                                          \
    if (!trash_cli_installed())                                                                                      \
    GTEST_SKIP() << "Debian's trash-cli is not installed (scripts/setup.sh installs it)"

bool exists_itself(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t allocated_bytes(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

unsigned permission_bits(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// What a tree holds, to compare before and after a round trip: each entry by its path
// below `root` with its content, a link's target or "<folder>"; `root` itself as "".
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    const auto add = [&entries, &root](const fs::path& path) {
        const std::string relative = path == root ? std::string() : path.lexically_relative(root).string();
        if (fs::is_symlink(fs::symlink_status(path)))
            entries[relative] = "-> " + fs::read_symlink(path).string();
        else if (fs::is_directory(path))
            entries[relative] = "<folder>";
        else
            entries[relative] = read_file(path);
    };
    add(root);
    if (fs::is_directory(fs::symlink_status(root)))
        for (const auto& entry : fs::recursive_directory_iterator(root))
            add(entry.path());
    return entries;
}

// The lines of trash-list that name `path`, as "<date> <time> <path>".
std::vector<std::string> trash_list_lines_for(const fs::path& path)
{
    std::vector<std::string> lines;
    const std::string output = run_program({"trash-list"}, "/").output;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.size() > path.string().size() && line.ends_with(path.string()) &&
            line[line.size() - path.string().size() - 1] == ' ')
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string trash_list_line(const TrashItem& item)
{
    std::string date = format_deletion_date(*item.deletion_date);
    std::replace(date.begin(), date.end(), 'T', ' ');
    return date + " " + item.original_path;
}

// The items among `items` whose trash lies below `folder`: other tests' trashes on
// their own mounts may be listed beside them.
std::vector<TrashItem> items_below(const std::vector<TrashItem>& items, const fs::path& folder)
{
    std::vector<TrashItem> found;
    for (const auto& item : items)
        if (item.trash.path.starts_with(folder.string() + "/"))
            found.push_back(item);
    return found;
}

// The problems about paths below `folder`, as "<code message> <path>" with the path
// below `folder`, sorted.
std::vector<std::string> problems_below(const std::vector<TrashFailure>& problems, const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& problem : problems)
        if (problem.path.starts_with(folder.string() + "/"))
            found.push_back(problem.code.message() + " " + problem.path.substr(folder.string().size() + 1));
    std::sort(found.begin(), found.end());
    return found;
}

std::string problem(TrashError code, const std::string& relative)
{
    return make_error_code(code).message() + " " + relative;
}

// Every test has a home trash of its own, under XDG_DATA_HOME in its temporary folder
// (not yet made), and a HOME of its own; its entries live in work/ beside them, on the
// same file system.
class TrashTest : public ::testing::Test {
protected:
    TrashTest()
        : data_home(dir / "data")
        , xdg("XDG_DATA_HOME", data_home.string())
        , home("HOME", dir.dir("home").string())
    {
        dir.dir("work");
    }

    fs::path work(const std::string& relative = {}) const
    {
        return relative.empty() ? dir / "work" : dir / "work" / relative;
    }
    fs::path trash_path() const { return data_home / "Trash"; }
    TrashDirectory home_trash() const { return {trash_path().string(), {}}; }
    // A pair of info file and entry written by hand into `trash`.
    void put_by_hand(const TrashDirectory& trash, const std::string& name, const std::string& info,
                     const std::string& content = "data") const
    {
        fs::create_directories(trash.info_folder());
        fs::create_directories(trash.files_folder());
        std::ofstream(trash.info_folder() + "/" + name + ".trashinfo") << info;
        std::ofstream(trash.files_folder() + "/" + name) << content;
    }

    TempDir dir;
    fs::path data_home;
    ScopedEnv xdg;
    ScopedEnv home;
};

// ---- The info file's format ----

TEST(TrashInfoFormat, PercentEncodingKeepsUnreservedBytesAndEscapesTheRest)
{
    struct Case {
        std::string raw;
        std::string encoded;
    };
    const Case cases[] = {
        {"/home/me/notes.txt", "/home/me/notes.txt"},
        {"/a b/c", "/a%20b/c"},
        {"/100% #1?&=+;,", "/100%25%20%231%3F%26%3D%2B%3B%2C"},
        {"/keep-_.!~*'()", "/keep-_.!~*'()"},
        {"/caf\xc3\xa9", "/caf%C3%A9"},
        {"/bad\xff\xfe", "/bad%FF%FE"},
        {"/two\nlines\r", "/two%0Alines%0D"},
        {std::string("/nul\0x", 6), "/nul%00x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(percent_encode(c.raw), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), c.raw);
    }
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte)
        every_byte.push_back(static_cast<char>(byte));
    EXPECT_EQ(percent_decode(percent_encode(every_byte)), every_byte);
    // Lower-case digits from other writers decode as well; broken escapes do not.
    EXPECT_EQ(percent_decode("/a%c3%a9"), "/a\xc3\xa9");
    for (const char* broken : {"/a%", "/a%4", "/a%G0", "/a%4g"})
        EXPECT_EQ(percent_decode(broken), std::nullopt) << broken;
}

TEST(TrashInfoFormat, ParsesWhatOtherWritersProduceAndRefusesWhatIsNoInfoFile)
{
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> path; // none: not an info file
        std::string date;                // formatted, "" for none
    };
    const Case cases[] = {
        {"ours", "[Trash Info]\nPath=/a%20b\nDeletionDate=2024-02-29T23:59:07\n", "/a b", "2024-02-29T23:59:07"},
        {"line ends with CR, spaces around =", "[Trash Info]\r\nPath = /x\r\nDeletionDate= 2023-01-02T03:04:05\r\n",
         "/x", "2023-01-02T03:04:05"},
        {"comments, other groups first, fraction and zone after the seconds",
         "# made elsewhere\n[Other]\nPath=/wrong\n"
         "[Trash Info]\nDeletionDate=2023-01-02T03:04:05.123+01:00\nPath=rel/x\n",
         "rel/x", "2023-01-02T03:04:05"},
        {"no date", "[Trash Info]\nPath=/x\n", "/x", ""},
        {"a date that does not parse", "[Trash Info]\nPath=/x\nDeletionDate=yesterday\n", "/x", ""},
        {"impossible month", "[Trash Info]\nPath=/x\nDeletionDate=2023-13-02T03:04:05\n", "/x", ""},
        {"no group", "Path=/x\nDeletionDate=2023-01-02T03:04:05\n", std::nullopt, ""},
        {"Path only in another group", "[Other]\nPath=/x\n[Trash Info]\nDeletionDate=2023-01-02T03:04:05\n",
         std::nullopt, ""},
        {"no Path", "[Trash Info]\nDeletionDate=2023-01-02T03:04:05\n", std::nullopt, ""},
        {"empty Path", "[Trash Info]\nPath=\n", std::nullopt, ""},
        {"broken escape", "[Trash Info]\nPath=/x%zz\n", std::nullopt, ""},
        {"empty file", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto info = parse_trash_info(c.text);
        ASSERT_EQ(info.has_value(), c.path.has_value());
        if (!info)
            continue;
        EXPECT_EQ(info->path, *c.path);
        EXPECT_EQ(info->deletion_date ? format_deletion_date(*info->deletion_date) : std::string(), c.date);
    }
}

TEST(TrashInfoFormat, OriginalLocationStaysWhereTheTrashAllows)
{
    const TrashDirectory home{"/home/me/.local/share/Trash", {}};
    const TrashDirectory usb{"/media/usb/.Trash-1000", "/media/usb"};
    const TrashDirectory root{"/.Trash-1000", "/"};
    struct Case {
        const TrashDirectory& trash;
        std::string path;
        std::optional<std::string> location; // none: refused
    };
    const Case cases[] = {
        {home, "/home/me/a b.txt", "/home/me/a b.txt"},
        {home, "/etc//x/./y", "/etc/x/y"},
        {home, "/home/me/../../etc/passwd", std::nullopt},
        {home, "/..", std::nullopt},
        {home, "relative/x", std::nullopt},
        {home, "/", std::nullopt},
        {usb, "docs/x", "/media/usb/docs/x"},
        {usb, "/media/usb/docs/x", "/media/usb/docs/x"},
        {usb, "../x", std::nullopt},
        {usb, "docs/../../x", std::nullopt},
        {usb, "docs/..", std::nullopt},
        {usb, "/etc/passwd", std::nullopt},
        {usb, "/media/usbstick/x", std::nullopt},
        {usb, "/media/usb", std::nullopt},
        {usb, ".", std::nullopt},
        {root, "etc/x", "/etc/x"},
        {root, "/etc/x", "/etc/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trash.path + " Path=" + c.path);
        const auto location = original_location(c.trash, TrashInfo{c.path, std::nullopt});
        ASSERT_EQ(location.has_value(), c.location.has_value());
        if (location)
            EXPECT_EQ(*location, *c.location);
        else
            EXPECT_EQ(location.error().code, TrashError::path_refused);
    }
}

// ---- The home trash, and trash-cli in both directions ----

enum class Kind { file, tree };

class TrashRoundTrip : public TrashTest, public ::testing::WithParamInterface<Kind> {
protected:
    // A file, or a tree with nested folders, an empty folder and a link.
    fs::path make_entry() const
    {
        if (GetParam() == Kind::file)
            return dir.file("work/report.txt", "quarterly figures");
        dir.file("work/project/a.txt", "alpha");
        dir.file("work/project/sub/b.txt", "beta");
        dir.file("work/project/sub/deeper/c.txt", std::string(70000, 'c'));
        dir.dir("work/project/empty");
        dir.link("work/project/sub/link", "../a.txt");
        return work("project");
    }
};

TEST_P(TrashRoundTrip, OursTrashesTrashCliListsAndRestores)
{
    REQUIRE_TRASH_CLI();
    const auto entry = make_entry();
    const auto before = snapshot(entry);

    const auto item = move_to_trash(entry.string());
    ASSERT_TRUE(item) << item.error().message();
    EXPECT_FALSE(exists_itself(entry));
    EXPECT_EQ(item->trash, home_trash());
    EXPECT_EQ(item->original_path, entry.string());
    EXPECT_EQ(item->is_dir, GetParam() == Kind::tree);
    ASSERT_TRUE(item->deletion_date);
    EXPECT_EQ(snapshot(item->path()), before);

    EXPECT_EQ(trash_list_lines_for(entry), std::vector<std::string>{trash_list_line(*item)});

    const auto restored = run_program({"trash-restore"}, work(), "0\n");
    EXPECT_EQ(restored.exit_code, 0) << restored.output;
    EXPECT_EQ(snapshot(entry), before);
    EXPECT_TRUE(trash_list_lines_for(entry).empty());
    EXPECT_TRUE(items_below(read_trash(home_trash()).items, dir.path()).empty());
}

TEST_P(TrashRoundTrip, TrashCliTrashesOursListsAndRestores)
{
    REQUIRE_TRASH_CLI();
    const auto entry = make_entry();
    const auto before = snapshot(entry);

    const auto put = run_program({"trash-put", entry.string()}, work());
    ASSERT_EQ(put.exit_code, 0) << put.output;
    ASSERT_FALSE(exists_itself(entry));

    const auto listing = list_trash();
    const auto items = items_below(listing.items, dir.path());
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items.front();
    EXPECT_EQ(item.trash, home_trash());
    EXPECT_EQ(item.original_path, entry.string());
    EXPECT_EQ(item.is_dir, GetParam() == Kind::tree);
    EXPECT_GT(item.size, 0u);
    ASSERT_TRUE(item.deletion_date);
    EXPECT_EQ(trash_list_lines_for(entry), std::vector<std::string>{trash_list_line(item)});
    EXPECT_TRUE(problems_below(listing.problems, dir.path()).empty());

    const auto restored = restore(item);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, entry.string());
    EXPECT_EQ(snapshot(entry), before);
    EXPECT_TRUE(trash_list_lines_for(entry).empty());
    EXPECT_TRUE(fs::is_empty(trash_path() / "info"));
    EXPECT_TRUE(fs::is_empty(trash_path() / "files"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrashRoundTrip, ::testing::Values(Kind::file, Kind::tree),
                         [](const auto& info) { return info.param == Kind::file ? "File" : "Tree"; });

// Names that a line-based, text-minded format could mangle come back byte for byte.
TEST_F(TrashTest, NamesSurviveTheRoundTripByteForByte)
{
    std::string accents; // 254 bytes of "é": the trash's shortened name must not split one
    for (int i = 0; i < 127; ++i)
        accents += "\xc3\xa9";
    struct Case {
        const char* label;
        std::string name;
        std::string encoded_name; // as the Path value ends
    };
    const Case cases[] = {
        {"not UTF-8", "bad\xff\xfe name", "bad%FF%FE%20name"},
        {"line break", "two\nlines", "two%0Alines"},
        {"percent, hash and spaces", "100% done #1", "100%25%20done%20%231"},
        {"longest name", std::string(255, 'n'), std::string(255, 'n')},
        {"longest name in two-byte characters", accents, percent_encode(accents)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto entry = dir.file("work/" + c.name, c.label);

        const auto item = move_to_trash(entry.string());
        ASSERT_TRUE(item) << item.error().message();
        EXPECT_FALSE(exists_itself(entry));
        const std::string info = read_file(info_file_path(item->trash, item->name));
        EXPECT_NE(info.find("\nPath=" + percent_encode(work().string()) + "/" + c.encoded_name + "\n"),
                  std::string::npos)
            << info;
        // The info file's name stays within 255 bytes, cut between characters.
        EXPECT_LE(item->name.size() + info_suffix.size(), 255u);
        EXPECT_TRUE(c.name.starts_with(item->name));
        EXPECT_NE(item->name.back(), '\xc3');

        const auto listed = items_below(read_trash(home_trash()).items, dir.path());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().original_path, entry.string());

        const auto restored = restore(listed.front());
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(read_file(entry), c.label);
        EXPECT_TRUE(fs::is_empty(trash_path() / "info"));
    }
}

// Where the home trash goes for each setting of XDG_DATA_HOME; never the current folder.
TEST_F(TrashTest, HomeTrashFollowsXdgDataHomeAndIsMadePrivate)
{
    struct Case {
        const char* label;
        std::optional<std::string> xdg_data_home;
        fs::path expected_trash;
        std::vector<fs::path> made; // folders made on the way, each private
    };
    const auto home_dir = dir / "home";
    const auto missing = dir / "no/such/data";
    const Case cases[] = {
        {"a folder that does not exist yet", missing.string(), missing / "Trash",
         {dir / "no", dir / "no/such", missing}},
        {"unset", std::nullopt, home_dir / ".local/share/Trash", {home_dir / ".local", home_dir / ".local/share"}},
        {"empty", std::string(), home_dir / ".local/share/Trash", {}},
        {"relative, which the XDG rules ignore", "relative-data-home", home_dir / ".local/share/Trash", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv setting("XDG_DATA_HOME", c.xdg_data_home);
        const auto entry = dir.file("work/f.txt", c.label);
        const auto item = move_to_trash(entry.string());
        ASSERT_TRUE(item) << item.error().message();
        EXPECT_EQ(item->trash.path, c.expected_trash.string());
        EXPECT_EQ(read_file(c.expected_trash / "files" / item->name), c.label);
        for (const auto& folder : c.made)
            EXPECT_EQ(permission_bits(folder), 0700u) << folder;
        for (const auto& folder : {c.expected_trash, c.expected_trash / "files", c.expected_trash / "info"})
            EXPECT_EQ(permission_bits(folder), 0700u) << folder;
        ASSERT_TRUE(restore(*item));
        fs::remove(entry);
    }
    EXPECT_FALSE(exists_itself("relative-data-home"));
    EXPECT_FALSE(exists_itself("Trash"));
    EXPECT_FALSE(exists_itself(".local"));
}

TEST_F(TrashTest, HomeTrashThatIsALinkIsRefusedAndReported)
{
    const auto elsewhere = dir.dir("elsewhere");
    fs::create_directories(data_home);
    fs::create_directory_symlink(elsewhere, trash_path());
    const auto entry = dir.file("work/keep.txt", "stay");

    const auto item = move_to_trash(entry.string());
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().code, TrashError::trash_unusable);
    EXPECT_EQ(read_file(entry), "stay");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    EXPECT_EQ(problems_below(list_trash().problems, dir.path()),
              std::vector{problem(TrashError::trash_unusable, "data/Trash")});

    // The job leaves it in place and names it for the "Delete permanently?" question.
    qvl::jobs::TrashJob job({entry.string()});
    job.run();
    EXPECT_TRUE(job.failures().empty());
    ASSERT_EQ(job.untrashable().size(), 1u);
    EXPECT_EQ(job.untrashable().front().entry, entry.string());
    EXPECT_TRUE(exists_itself(entry));
}

TEST_F(TrashTest, TrashRefusesItselfAndWhatHoldsIt)
{
    const auto first = move_to_trash(dir.file("work/x", "x").string());
    ASSERT_TRUE(first);
    for (const auto& path : {trash_path(), trash_path() / "files", fs::path(first->path()), data_home}) {
        const auto moved = move_to_trash(path.string());
        ASSERT_FALSE(moved) << path;
        EXPECT_EQ(moved.error().code, TrashError::holds_trash) << path;
    }
    EXPECT_TRUE(exists_itself(first->path()));
}

// Names taken in the trash, and places taken on restore under each answer.
TEST_F(TrashTest, SameNameTwiceAndEachAnswerToATakenPlace)
{
    const auto entry = work("notes.txt");
    std::vector<TrashItem> items;
    for (const char* content : {"one", "two", "three", "four"}) {
        dir.file("work/notes.txt", content);
        auto item = move_to_trash(entry.string());
        ASSERT_TRUE(item) << item.error().message();
        items.push_back(std::move(*item));
    }
    EXPECT_EQ(items[0].name, "notes.txt");
    EXPECT_EQ(items[1].name, "notes.txt.2");
    EXPECT_EQ(items[2].name, "notes.txt.3");
    EXPECT_EQ(items[3].name, "notes.txt.4");
    if (trash_cli_installed()) {
        EXPECT_EQ(trash_list_lines_for(entry).size(), 4u);
    }

    ASSERT_TRUE(restore(items[0]));
    EXPECT_EQ(read_file(entry), "one");

    // Report: nothing moves, the item stays whole in the trash.
    const auto refused = restore(items[1]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, TrashError::place_taken);
    EXPECT_EQ(refused.error().path, entry.string());
    EXPECT_EQ(read_file(entry), "one");
    EXPECT_EQ(read_file(items[1].path()), "two");
    EXPECT_TRUE(exists_itself(info_file_path(items[1].trash, items[1].name)));

    // Rename: beside it.
    const auto renamed = restore(items[1], RestoreConflict::rename);
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(*renamed, work("notes (2).txt").string());
    EXPECT_EQ(read_file(*renamed), "two");

    // Replace: what stood there goes to the trash itself, so nothing is lost.
    ASSERT_TRUE(restore(items[2], RestoreConflict::replace));
    EXPECT_EQ(read_file(entry), "three");
    std::vector<std::string> in_trash;
    for (const auto& item : items_below(read_trash(home_trash()).items, dir.path())) {
        EXPECT_EQ(item.original_path, entry.string());
        in_trash.push_back(read_file(item.path()));
    }
    std::sort(in_trash.begin(), in_trash.end());
    EXPECT_EQ(in_trash, (std::vector<std::string>{"four", "one"}));

    // Missing parent folders are made again.
    fs::remove_all(work());
    ASSERT_TRUE(restore(items[3]));
    EXPECT_EQ(read_file(entry), "four");
}

TEST_F(TrashTest, DirectorySizesFollowTheFoldersInTheTrash)
{
    dir.file("work/my folder/a", std::string(10000, 'a'));
    dir.file("work/my folder/sub/b", std::string(5000, 'b'));
    // What `du -B1` counts: the blocks of every entry, the folders' own included.
    std::uint64_t bytes = 0;
    for (const auto& path : {work("my folder"), work("my folder/a"), work("my folder/sub"), work("my folder/sub/b")})
        bytes += allocated_bytes(path);

    const auto item = move_to_trash(work("my folder").string());
    ASSERT_TRUE(item) << item.error().message();
    EXPECT_EQ(item->size, bytes);
    struct stat info {};
    ASSERT_EQ(::stat(info_file_path(item->trash, item->name).c_str(), &info), 0);
    const std::string line = std::to_string(bytes) + " " + std::to_string(info.st_mtime) + " my%20folder\n";
    EXPECT_EQ(read_file(trash_path() / "directorysizes"), line);
    EXPECT_EQ(items_below(read_trash(home_trash()).items, dir.path()).front().size, bytes);

    ASSERT_TRUE(restore(*item));
    EXPECT_EQ(read_file(trash_path() / "directorysizes"), "");
}

TEST_F(TrashTest, DeletingPermanentlyRemovesEntryAndInfoButNothingALinkLeadsTo)
{
    const auto precious = dir.file("outside/precious.txt", "keep");
    dir.file("work/tree/a.txt", "a");
    dir.link("work/tree/to-outside", (dir / "outside").string());
    std::vector<TrashItem> items;
    for (const auto& path : {dir.file("work/f.txt", "f"), work("tree"), dir.link("work/link", precious.string())}) {
        auto item = move_to_trash(path.string());
        ASSERT_TRUE(item) << item.error().message();
        items.push_back(std::move(*item));
    }
    for (const auto& item : items) {
        const auto deleted = delete_permanently(item);
        EXPECT_TRUE(deleted) << deleted.error().message();
    }
    EXPECT_TRUE(fs::is_empty(trash_path() / "files"));
    EXPECT_TRUE(fs::is_empty(trash_path() / "info"));
    EXPECT_EQ(read_file(trash_path() / "directorysizes"), "");
    EXPECT_EQ(read_file(precious), "keep");
}

// ---- Damaged trashes ----

TEST_F(TrashTest, DamagedDataIsReportedAndNeverRemoved)
{
    const auto good = move_to_trash(dir.file("work/good.txt", "good").string());
    ASSERT_TRUE(good);
    const auto trash = home_trash();
    std::ofstream(trash.info_folder() + "/ghost.trashinfo") << "[Trash Info]\nPath=/tmp/ghost\n";
    std::ofstream(trash.files_folder() + "/orphan") << "no info";
    put_by_hand(trash, "garbled", "this is not an info file\n", "garbled data");
    std::ofstream(trash.info_folder() + "/README") << "not an info file by its name, ignored";

    const auto listing = list_trash();
    const auto items = items_below(listing.items, dir.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().name, good->name);
    const std::vector<std::string> damage{
        problem(TrashError::entry_missing, "data/Trash/info/ghost.trashinfo"),
        problem(TrashError::info_missing, "data/Trash/files/orphan"),
        problem(TrashError::info_unreadable, "data/Trash/info/garbled.trashinfo"),
    };
    auto expected = damage;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(problems_below(listing.problems, dir.path()), expected);

    // An entry that vanished after the listing: restore says so and keeps the info.
    fs::remove(items.front().path());
    const auto restored = restore(items.front());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code, TrashError::entry_missing);
    EXPECT_TRUE(exists_itself(info_file_path(trash, good->name)));
    EXPECT_FALSE(exists_itself(work("good.txt")));
    fs::remove(info_file_path(trash, good->name));

    // Emptying takes the complete items only and reports the rest. Only this test's
    // trash: the trashes of all mounts are other tests' (and the user's).
    ASSERT_TRUE(move_to_trash(dir.file("work/complete.txt").string()));
    EXPECT_EQ(problems_below(empty_trash({trash}), dir.path()), expected);
    EXPECT_EQ(tree_of(trash_path()), (std::set<std::string>{"files", "files/garbled", "files/orphan", "info",
                                                             "info/README", "info/garbled.trashinfo",
                                                             "info/ghost.trashinfo"}));
}

// ---- Mount trashes ----

// A mount trash made by hand in a temporary folder: its rules depend on where it lies
// below the top folder, not on the mount, so they need no root.
TEST_F(TrashTest, RestoreFromAMountTrashStaysBelowItsTopFolder)
{
    const auto top = dir.dir("top");
    const auto outside = dir.dir("outside");
    dir.link("top/escape", outside.string());
    const TrashDirectory trash{(top / (".Trash-" + std::to_string(::geteuid()))).string(), top.string()};
    fs::create_directories(trash.path);
    fs::permissions(trash.path, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        std::string name;
        std::string path_value;
        std::optional<fs::path> restored_to; // none: refused
    };
    const Case cases[] = {
        {"up", "../outside/up", std::nullopt},
        {"up-inside", "sub/../../outside/up-inside", std::nullopt},
        {"absolute-outside", percent_encode(outside.string()) + "/absolute-outside", std::nullopt},
        {"through-link", "escape/through-link", std::nullopt},
        {"through-link-deeper", "escape/new/deeper", std::nullopt},
        {"inside", "sub/folder/inside", top / "sub/folder/inside"},
        {"absolute-inside", percent_encode(top.string()) + "/absolute-inside", top / "absolute-inside"},
    };
    for (const auto& c : cases)
        put_by_hand(trash, c.name, "[Trash Info]\nPath=" + c.path_value + "\nDeletionDate=2024-01-01T00:00:00\n",
                    c.name);

    const auto listing = read_trash(trash);
    EXPECT_TRUE(listing.problems.empty());
    ASSERT_EQ(listing.items.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = std::find_if(listing.items.begin(), listing.items.end(),
                                       [&c](const TrashItem& i) { return i.name == c.name; });
        ASSERT_NE(item, listing.items.end());
        const auto restored = restore(*item);
        if (c.restored_to) {
            ASSERT_TRUE(restored) << restored.error().message();
            EXPECT_EQ(*restored, c.restored_to->string());
            EXPECT_EQ(read_file(*c.restored_to), c.name);
        } else {
            ASSERT_FALSE(restored);
            EXPECT_EQ(restored.error().code, TrashError::path_refused);
            EXPECT_EQ(read_file(item->path()), c.name);
            EXPECT_TRUE(exists_itself(info_file_path(trash, c.name)));
        }
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // A top folder that is not where the trash lies would widen the allowed place.
    const TrashDirectory widened{trash.path, dir.str()};
    const auto moved_top = restore(TrashItem{widened, "up", {}, {}, false, 0});
    ASSERT_FALSE(moved_top);
    EXPECT_EQ(moved_top.error().code, TrashError::trash_unusable);
}

// One device mounted twice: the home trash's device, yet a rename from the second mount
// to the home trash crosses mounts. The entry goes to the trash of its own mount, and the
// home trash keeps nothing of the attempt.
TEST_F(TrashTest, BindMountOfTheHomeFileSystemUsesItsOwnMountTrash)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    const auto source = dir.dir("source");
    const auto bound = dir.dir("bound");
    if (::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mount failed: " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{bound};
    ASSERT_TRUE(open_home_trash());
    std::ofstream(bound / "f.txt") << "bound";

    const auto item = move_to_trash((bound / "f.txt").string());
    ASSERT_TRUE(item) << item.error().message();
    EXPECT_EQ(item->trash.path, (bound / (".Trash-" + std::to_string(::geteuid()))).string());
    EXPECT_EQ(item->trash.top_directory, bound.string());
    EXPECT_TRUE(fs::is_empty(trash_path() / "info"));
    EXPECT_TRUE(fs::is_empty(trash_path() / "files"));
    ASSERT_TRUE(restore(*item));
    EXPECT_EQ(read_file(bound / "f.txt"), "bound");
}

// A tmpfs mounted for the test: its entries go to the trash at its top.
class MountTrashTest : public TrashTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs for a second file system needs root";
        mount.emplace(dir.path(), "size=8m");
        if (!mount->mounted())
            GTEST_SKIP() << mount->reason();
        top = mount->path();
        uid = std::to_string(::geteuid());
    }

    std::optional<SecondFileSystem> mount; // unmounted at the end
    fs::path top;
    std::string uid;
};

TEST_F(MountTrashTest, EntryGoesToTheTrashAtTheTopOfItsMount)
{
    struct Case {
        const char* label;
        std::function<void()> prepare;
        fs::path expected_trash;
    };
    const Case cases[] = {
        {"no .Trash", [] {}, top / (".Trash-" + uid)},
        {".Trash without the sticky bit, ignored",
         [this] {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all, fs::perm_options::replace);
         },
         top / (".Trash-" + uid)},
        {".Trash as a link to a sticky folder, ignored",
         [this] {
             fs::create_directory(top / "sticky");
             ::chmod((top / "sticky").c_str(), 01777);
             fs::create_directory_symlink("sticky", top / ".Trash");
         },
         top / (".Trash-" + uid)},
        {".Trash with the sticky bit", [this] {
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
         },
         top / ".Trash" / uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& entry : fs::directory_iterator(top))
            fs::remove_all(entry.path());
        c.prepare();
        fs::create_directories(top / "work/docs");
        std::ofstream(top / "work/docs/f.txt") << c.label;
        const auto entry = top / "work/docs/f.txt";

        const auto item = move_to_trash(entry.string());
        ASSERT_TRUE(item) << item.error().message();
        EXPECT_EQ(item->trash.path, c.expected_trash.string());
        EXPECT_EQ(item->trash.top_directory, top.string());
        EXPECT_EQ(permission_bits(c.expected_trash), 0700u);
        EXPECT_EQ(read_file(c.expected_trash / "files/f.txt"), c.label);
        // Relative to the top folder, so the trash still fits when mounted elsewhere.
        EXPECT_NE(read_file(c.expected_trash / "info/f.txt.trashinfo").find("\nPath=work/docs/f.txt\n"),
                  std::string::npos);
        if (fs::exists(top / "sticky")) {
            EXPECT_TRUE(fs::is_empty(top / "sticky"));
        }
        if (trash_cli_installed()) {
            EXPECT_EQ(trash_list_lines_for(entry), std::vector<std::string>{trash_list_line(*item)});
        }

        const auto listed = items_below(list_trash().items, top);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().original_path, entry.string());
        EXPECT_EQ(listed.front().trash, item->trash);
        fs::remove_all(top / "work");
        const auto restored = restore(listed.front());
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(read_file(entry), c.label);
    }
}

TEST_F(MountTrashTest, TrashCliTrashOnTheMountRestoresThroughOurs)
{
    REQUIRE_TRASH_CLI();
    fs::create_directories(top / "work/tree/sub");
    std::ofstream(top / "work/tree/sub/x") << "x";
    const auto put = run_program({"trash-put", (top / "work/tree").string()}, top / "work");
    ASSERT_EQ(put.exit_code, 0) << put.output;

    const auto listed = items_below(list_trash().items, top);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().trash.top_directory, top.string());
    EXPECT_EQ(listed.front().original_path, (top / "work/tree").string());
    ASSERT_TRUE(restore(listed.front()));
    EXPECT_EQ(read_file(top / "work/tree/sub/x"), "x");
}

TEST_F(MountTrashTest, MountWithoutAUsableTrashIsReportedSoTheUserCanChoose)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path& own_trash)> spoil;
    };
    const auto elsewhere = dir.dir("elsewhere");
    const Case cases[] = {
        {".Trash-$uid is a link", [&elsewhere](const fs::path& own) { fs::create_directory_symlink(elsewhere, own); }},
        {".Trash-$uid is another user's",
         [](const fs::path& own) {
             fs::create_directory(own);
             ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
         }},
        {".Trash-$uid is a file", [](const fs::path& own) { std::ofstream(own) << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& entry : fs::directory_iterator(top))
            fs::remove_all(entry.path());
        const auto own = top / (".Trash-" + uid);
        c.spoil(own);
        std::ofstream(top / "f.txt") << "stays";

        const auto item = move_to_trash((top / "f.txt").string());
        ASSERT_FALSE(item);
        EXPECT_EQ(item.error().code, TrashError::no_trash_here);
        EXPECT_EQ(read_file(top / "f.txt"), "stays");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(exists_itself(top / ".Trash"));
        EXPECT_TRUE(items_below(list_trash().items, dir.path()).empty()); // no silent fall-back to the home trash

        // In a job, the entry is named for the question and the others go on.
        const auto home_entry = dir.file("work/home.txt", "home");
        qvl::jobs::TrashJob job({(top / "f.txt").string(), home_entry.string()});
        job.run();
        EXPECT_TRUE(job.failures().empty());
        ASSERT_EQ(job.untrashable().size(), 1u);
        EXPECT_EQ(job.untrashable().front().entry, (top / "f.txt").string());
        ASSERT_EQ(job.trashed().size(), 1u);
        EXPECT_EQ(job.trashed().front().original_path, home_entry.string());
        EXPECT_FALSE(exists_itself(home_entry));
        EXPECT_TRUE(exists_itself(top / "f.txt"));
        ASSERT_TRUE(restore(job.trashed().front()));
        fs::remove(home_entry);
    }
}

// ---- The job ----

TEST_F(TrashTest, JobTrashesTheSelectionWithProgress)
{
    const auto file = dir.file("work/a.txt", "a");
    dir.file("work/tree/b/c.txt", "c");
    const auto tree = work("tree");
    const auto missing = work("gone");
    std::vector<qvl::jobs::JobProgress> seen;
    qvl::jobs::TrashJob job({file.string(), tree.string(), missing.string()}, [&](const std::string&) {
        seen.push_back(job.progress());
    });
    job.run();

    EXPECT_TRUE(job.failures().empty());
    EXPECT_TRUE(job.untrashable().empty());
    EXPECT_FALSE(exists_itself(file));
    EXPECT_FALSE(exists_itself(tree));
    const auto trashed = job.trashed();
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_EQ(trashed[0].original_path, file.string());
    EXPECT_EQ(trashed[1].original_path, tree.string());
    EXPECT_EQ(read_file(fs::path(trashed[1].path()) / "b/c.txt"), "c");
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].totals_known);
        EXPECT_EQ(seen[i].files_total, 3u);
        EXPECT_EQ(seen[i].files_done, i + 1);
    }
}

TEST_F(TrashTest, CancelledJobLeavesTheRestInPlace)
{
    const auto first = dir.file("work/1", "1");
    const auto second = dir.file("work/2", "2");
    qvl::jobs::TrashJob job({first.string(), second.string()}, [&](const std::string&) { job.cancel(); });
    job.run();
    EXPECT_FALSE(exists_itself(first));
    EXPECT_EQ(read_file(second), "2");
    EXPECT_EQ(job.trashed().size(), 1u);
    EXPECT_EQ(job.progress().files_done, 1u);
}

} // namespace
