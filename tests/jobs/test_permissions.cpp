// The platform's permission and owner calls, and the permissions job on local trees.

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "jobs/permissions/permissions_job.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace platform = qvl::platform;
using namespace qvl::jobs;

// Builds small trees with known modes, changes them through the platform calls or a
// PermissionsJob, and reads the outcome back. The helpers use lstat and chmod directly, so the
// results do not rest on the layer under test, and lstat looks at a link itself instead of its
// target. Job tests go through run(), which returns the finished job so that its failures and
// progress can be read. Giving entries to another owner takes root, so the checks that depend on
// it branch or skip on the user id.
unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the nine permission bits with set-user-ID, set-group-ID and
    // sticky: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

// A failed lstat is recorded but does not stop the test; the zeroed struct that comes back would
// then read as owned by root.
struct stat status_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// chmod ignores the umask, so a test starts from exactly this mode. It follows links, so pass the
// entry itself. A failed assertion leaves only this helper, and the calling test goes on.
void chmod_to(const fs::path& path, unsigned mode)
{
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(PlatformPermissions, SetsEveryBitAndNeverChangesALinkInAFolder)
{
    TempDir dir;
    const auto file = dir.file("file", "x");
    const auto target = dir.file("target", "t");
    chmod_to(target, 0644);
    dir.link("link", (dir / "target").string());

    // The platform calls return an error that is true only on failure, so EXPECT_FALSE here means
    // success.
    EXPECT_FALSE(platform::set_permissions(file.string(), 04751));
    EXPECT_EQ(mode_of(file), 04751u);
    EXPECT_FALSE(platform::set_permissions(file.string(), 0600));
    EXPECT_EQ(mode_of(file), 0600u);

    platform::UniqueFd folder;
    ASSERT_FALSE(platform::open_folder(dir.str(), folder));
    // The name is looked up in the open folder, not through a full path.
    EXPECT_FALSE(platform::set_permissions_at(folder.get(), "file", 01640));
    EXPECT_EQ(mode_of(file), 01640u);
    // A chmod that followed the link would open the target to everyone. The call must report an
    // error and leave the target at 0644.
    const auto refused = platform::set_permissions_at(folder.get(), "link", 0777);
    EXPECT_TRUE(refused);
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(platform::set_permissions((dir / "missing").string(), 0600), std::errc::no_such_file_or_directory);

    std::string link_target;
    // The text comes back as it was stored when the link was made.
    ASSERT_FALSE(platform::read_link((dir / "link").string(), link_target));
    EXPECT_EQ(link_target, (dir / "target").string());
}

TEST(PlatformPermissions, OwnerOfALinkIsItsOwnAndNamesAreLookedUp)
{
    TempDir dir;
    const auto target = dir.file("target", "t");
    const auto link = dir.link("link", target.string());
    EXPECT_EQ(platform::user_name(0), "root");
    EXPECT_EQ(platform::user_id("root"), 0u);
    EXPECT_EQ(platform::group_name(0), "root");
    EXPECT_EQ(platform::group_id("root"), 0u);
    EXPECT_FALSE(platform::user_id("no-such-user-of-qvl"));
    const auto users = platform::user_names();
    EXPECT_TRUE(std::is_sorted(users.begin(), users.end()));
    EXPECT_NE(std::find(users.begin(), users.end(), "root"), users.end());
    const auto groups = platform::group_names();
    EXPECT_NE(std::find(groups.begin(), groups.end(), "root"), groups.end());

    platform::EntryOwner owner;
    ASSERT_FALSE(platform::entry_owner(target.string(), owner));
    EXPECT_EQ(owner.user, ::getuid());

    // An ordinary user can only check the refusal, so the test ends here for them; what follows
    // changes owners and needs root.
    if (::getuid() != 0) {
        // Giving a file away takes the administrator's rights.
        EXPECT_EQ(platform::set_owner(target.string(), 0, std::nullopt), std::errc::operation_not_permitted);
        return;
    }
    // An id without a name is as good as one with.
    ASSERT_FALSE(platform::set_owner(link.string(), 4321, 4322));
    // The ids must land on the link. The target was made by root and still shows user 0.
    EXPECT_EQ(status_of(link).st_uid, 4321u);
    EXPECT_EQ(status_of(link).st_gid, 4322u);
    EXPECT_EQ(status_of(target).st_uid, 0u);
    // An owner left empty stays as it is: only the group moves to 4322.
    ASSERT_FALSE(platform::set_owner(target.string(), std::nullopt, 4322));
    EXPECT_EQ(status_of(target).st_uid, 0u);
    EXPECT_EQ(status_of(target).st_gid, 4322u);
    ASSERT_FALSE(platform::entry_owner(link.string(), owner));
    EXPECT_EQ(owner.user, 4321u);
    // Rests on the machine having no account with the id 4321; such an id gives no name instead of
    // an error or a number.
    EXPECT_FALSE(platform::user_name(4321));
}

TEST(ModeFromText, ReadsDigitsAndLetters)
{
    // Ten letters start with the file type, which is ignored. In "-rwsr-sr-t" the small s and t
    // mean a special bit plus execute, giving 07000 + 0755 = 07755; the capitals in "-rwSr-Sr-T"
    // mean the special bit without execute, giving 07644. Refused are digits above 7, as in "859",
    // text that is too short, and a t outside the last place.
    const struct {
        const char* text;
        std::optional<std::uint32_t> mode;
    } cases[] = {
        {"755", 0755},         {"4755", 04755},       {"rwxr-xr-x", 0755},   {"drwxr-xr-x", 0755},
        {"-rwsr-sr-t", 07755}, {"-rwSr-Sr-T", 07644}, {"lrwxrwxrwx", 0777},  {"rw-", std::nullopt},
        {"rwxr-xr-q", std::nullopt}, {"859", std::nullopt}, {"", std::nullopt}, {"rwtr-xr-x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode_from_text(c.text), c.mode) << c.text;
}

// Returns once the job is done, so modes on disk can be read right after it; tests that look only
// at those ignore the returned job.
std::shared_ptr<PermissionsJob> run(std::vector<std::string> paths, PermissionsChange change)
{
    auto job = std::make_shared<PermissionsJob>(std::move(paths), change);
    job->run();
    return job;
}

TEST(PermissionsJob, ChangesTheWholeTreeButNothingALinkLeadsTo)
{
    TempDir dir;
    dir.file("tree/a.txt", "a");
    dir.file("tree/sub/b.txt", "b");
    dir.file("outside/keep.txt", "k");
    dir.link("tree/to-outside", (dir / "outside").string());
    dir.link("tree/sub/to-keep", (dir / "outside/keep.txt").string());
    chmod_to(dir / "outside", 0755);
    chmod_to(dir / "outside/keep.txt", 0644);
    // A folder closed to everyone is opened before its content is changed.
    chmod_to(dir / "tree/sub", 0);

    // The owner keeps read and execute, so the folders can still be entered when the modes are
    // read back. The set-group-ID bit shows that special bits reach files and folders alike.
    auto change = PermissionsChange::to_mode(02750);
    change.recursive = true;
    const auto job = run({(dir / "tree").string()}, change);

    // gtest evaluates the streamed message only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    for (const char* entry : {"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"})
        EXPECT_EQ(mode_of(dir / entry), 02750u) << entry;
    EXPECT_EQ(mode_of(dir / "outside"), 0755u);
    EXPECT_EQ(mode_of(dir / "outside/keep.txt"), 0644u);
    // tree, a.txt, sub, b.txt and the two links, whose own mode nothing changes.
    EXPECT_EQ(job->progress().files_done, 6u);
}

TEST(PermissionsJob, AModeThatClosesFoldersIsGivenThemAfterTheirContent)
{
    TempDir dir;
    dir.file("tree/sub/deep.txt", "d");
    // 0600 has no execute bit, and without it an ordinary user cannot reach anything inside a
    // folder. So sub has to wait for deep.txt, and tree for sub; the other order would fail on the
    // content.
    auto change = PermissionsChange::to_mode(0600);
    change.recursive = true;
    const auto job = run({(dir / "tree").string()}, change);

    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    // Reopened from the outside in, since sub cannot be reached until tree has its execute bit
    // back.
    chmod_to(dir / "tree", 0700);
    chmod_to(dir / "tree/sub", 0700);
    EXPECT_EQ(mode_of(dir / "tree/sub/deep.txt"), 0600u);
}

TEST(PermissionsJob, WithoutRecursionOnlyTheSelectionChanges)
{
    TempDir dir;
    dir.file("tree/inner.txt", "i");
    // Set explicitly, as the umask would otherwise decide the mode that is compared below.
    chmod_to(dir / "tree/inner.txt", 0644);
    run({(dir / "tree").string()}, PermissionsChange::to_mode(0711));
    EXPECT_EQ(mode_of(dir / "tree"), 0711u);
    EXPECT_EQ(mode_of(dir / "tree/inner.txt"), 0644u);
}

TEST(PermissionsJob, UndecidedBitsStayAsEachEntryHasThem)
{
    TempDir dir;
    const auto one = dir.file("one", "1");
    const auto two = dir.file("two", "2");
    chmod_to(one, 04600);
    chmod_to(two, 0644);
    // Sets 0100, clears 0004 and leaves the other bits, with no owner, group or recursion. 04600
    // becomes 04700, keeping its set-user-ID bit; 0644 becomes 0744 and then 0740.
    run({one.string(), two.string()}, PermissionsChange{0100, 0004, std::nullopt, std::nullopt, false});
    EXPECT_EQ(mode_of(one), 04700u);
    EXPECT_EQ(mode_of(two), 0740u);
}

TEST(PermissionsJob, FailuresAreListedAndTheRestGoesOn)
{
    TempDir dir;
    const auto first = dir.file("first", "1");
    const auto last = dir.file("last", "2");
    const std::string gone = (dir / "gone").string();
    std::optional<std::uint32_t> other_user;
    // Only an ordinary user asks for owner 0, which is sure to be refused. That makes three
    // failures: both files for the owner and gone for being missing. Root asks for no owner and
    // sees just the missing entry.
    if (::getuid() != 0)
        other_user = 0;

    PermissionsChange change = PermissionsChange::to_mode(0640);
    change.user = other_user;
    const auto job = run({first.string(), gone, last.string()}, change);

    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), other_user ? 3u : 1u);
    const auto vanished = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.entry == gone; });
    ASSERT_NE(vanished, failures.end());
    EXPECT_EQ(vanished->reason, "It is no longer there");
    // Both files have the new mode even where the owner was refused, so one part failing does not
    // hold back the other.
    EXPECT_EQ(mode_of(first), 0640u);
    EXPECT_EQ(mode_of(last), 0640u);
    if (other_user) {
        EXPECT_NE(failures[0].reason.find("You may not give it this owner or group"), std::string::npos)
            << failures[0].reason;
    }
}

TEST(PermissionsJob, RootGivesATreeToAnotherOwnerWithoutFollowingLinks)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    dir.file("tree/a.txt", "a");
    const auto outside = dir.file("outside.txt", "o");
    dir.link("tree/link", outside.string());
    // Only owner and group are filled in, and no mode is asked for.
    PermissionsChange change;
    change.user = 4321;
    change.group = 4322;
    change.recursive = true;
    const auto job = run({(dir / "tree").string()}, change);
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().reason;
    // The link is in the list because it changes owner itself, while the file it leads to stays
    // with root.
    for (const char* entry : {"tree", "tree/a.txt", "tree/link"}) {
        EXPECT_EQ(status_of(dir / entry).st_uid, 4321u) << entry;
        EXPECT_EQ(status_of(dir / entry).st_gid, 4322u) << entry;
    }
    EXPECT_EQ(status_of(outside).st_uid, 0u);
}

} // namespace
