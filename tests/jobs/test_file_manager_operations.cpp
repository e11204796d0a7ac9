// Copying, moving, deleting and creating: results, diagnostic lines and what stays on disk.

#include "test_file_manager_fixture.h"
#include "file_status.h"
#include "second_file_system.h"
#include "sparse_file.h"

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Exercises copy_file, move_file, delete_file and create_directory on real trees and checks three
// things together: the returned flag, the line printed on failure and what is on disk afterwards.
// The fixture's printed() captures the output, so an empty string stands for a silent success.
// Where a failure depends on permissions or process limits, the operation runs in a forked child
// whose verdict comes back as its exit status, and the parent then inspects the files. The
// operations treat links differently: copy follows them, move keeps them as links, and delete does
// not go through them.
void set_times(const fs::path& path, std::int64_t atime, std::int64_t mtime)
{
    const timespec times[2] = {{static_cast<time_t>(atime), 111000000}, {static_cast<time_t>(mtime), 222000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// lstat describes the link and not its target, so a dangling link counts too. A missing path gives
// false.
bool is_link(const fs::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// ---- copy ----

TEST_F(FileManagerTest, CopyFileKeepsDataPermissionBitsAndTimes)
{
    const auto source = tmp.file("source.bin", std::string(100000, 'q'));
    ::chmod(source.c_str(), 0751);
    // The two times differ in seconds and in nanoseconds, so mixing them up or dropping the
    // fraction would be noticed.
    set_times(source, 1500000000, 1600000000);

    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.copy_file(source, (tmp / "copy.bin").string())); }), "");
    const auto copy = stat_of(tmp / "copy.bin"); // before reading it changes the access time
    EXPECT_EQ(read_file(tmp / "copy.bin"), std::string(100000, 'q'));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may appear on
    // the copy.
    EXPECT_EQ(copy.st_mode & 07777, 0751u);
    EXPECT_EQ(copy.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 222000000);
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"copy.bin", "source.bin"})); // no temporary left
}

TEST_F(FileManagerTest, CopyFileKeepsTheHolesOfASparseFile)
{
    const std::string source = (tmp / "sparse.img").string();
    make_sparse_file(source);
    const std::string copy = (tmp / "copy.img").string();
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.copy_file(source, copy)); }), "");
    EXPECT_TRUE(has_sparse_file_content(copy));
    // Content alone would match even if the holes were written out as zeros; staying below 1 MiB
    // of allocated space shows that they were kept.
    EXPECT_LT(allocated_bytes(copy), 1u << 20);
}

// A folder as destination means "into it, under the source's name", and a link to a folder counts
// as a folder. A file of that name inside is replaced without a question, where a move would
// refuse.
TEST_F(FileManagerTest, CopyFileOntoAFolderLandsInsideAndReplacesAFileOfThatName)
{
    const auto source = tmp.file("notes.txt", "new");
    tmp.file("folder/notes.txt", "old");
    tmp.link("folder-link", "folder");
    EXPECT_TRUE(manager.copy_file(source, (tmp / "folder").string()));
    EXPECT_EQ(read_file(tmp / "folder/notes.txt"), "new");

    tmp.file("other.txt", "other");
    EXPECT_TRUE(manager.copy_file((tmp / "other.txt").string(), (tmp / "folder-link").string()));
    EXPECT_EQ(read_file(tmp / "folder/other.txt"), "other");
    EXPECT_EQ(entries(tmp / "folder"), (std::vector<std::string>{"notes.txt", "other.txt"}));
}

TEST_F(FileManagerTest, CopyOfALinkToAFileCopiesTheContent)
{
    tmp.file("real.txt", "content");
    const auto link = tmp.link("link.txt", "real.txt");
    EXPECT_TRUE(manager.copy_file(link.string(), (tmp / "copy.txt").string()));
    // The link is resolved first, so the copy is a file of its own and does not depend on
    // real.txt.
    EXPECT_FALSE(is_link(tmp / "copy.txt"));
    EXPECT_EQ(read_file(tmp / "copy.txt"), "content");
}

// Only files and folders are copied, after following links, so these three sources count as
// nothing to do and not as errors. Opening the pipe for reading would block, as it has no writer.
TEST_F(FileManagerTest, CopyOfNothingOrASpecialFileDoesNothingAndSucceeds)
{
    tmp.link("dangling", "missing");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
    for (const char* source : {"missing", "dangling", "pipe"}) {
        EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.copy_file((tmp / source).string(), (tmp / "out").string())); }),
                  "")
            << source;
    }
    // Looks at the entry itself, so a link copied as a link would be noticed even though it leads
    // nowhere.
    EXPECT_FALSE(exists_itself(tmp / "out"));
}

TEST_F(FileManagerTest, CopyOfAFileOntoItselfFails)
{
    const auto file = tmp.file("same.txt", "keep");
    const auto out = printed([&] { EXPECT_FALSE(manager.copy_file(file.string(), file.string())); });
    // Only the start of the line is compared; the reason after the colon is left open.
    EXPECT_EQ(out.rfind("Error copying " + file.string() + " to " + file.string() + ": ", 0), 0u) << out;
    // Opening the destination for writing would empty the only copy of the data, so the check has
    // to come before that.
    EXPECT_EQ(read_file(file), "keep");
}

// Files of the same name are replaced, entries found only in the destination stay, and subfolders
// are merged by the same rule at each level of this tree.
TEST_F(FileManagerTest, CopyFolderMergesIntoAnExistingFolder)
{
    tmp.file("src/a.txt", "new a");
    tmp.file("src/sub/b.txt", "new b");
    tmp.file("src/sub/deeper/c.txt", "c");
    tmp.link("src/sub/link-to-a", "../a.txt");
    ::chmod((tmp / "src/sub").c_str(), 0750);
    // Set last, because creating entries in a folder changes its modification time. The copy faces
    // the same problem and has to apply the folder's time after filling it.
    set_times(tmp / "src/sub", 1400000000, 1450000000);
    tmp.file("dst/a.txt", "old a");
    tmp.file("dst/keep.txt", "kept");
    tmp.file("dst/sub/other.txt", "kept too");

    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.copy_file((tmp / "src").string(), (tmp / "dst").string())); }), "");
    EXPECT_EQ(read_file(tmp / "dst/a.txt"), "new a");
    EXPECT_EQ(read_file(tmp / "dst/keep.txt"), "kept");
    EXPECT_EQ(read_file(tmp / "dst/sub/b.txt"), "new b");
    EXPECT_EQ(read_file(tmp / "dst/sub/other.txt"), "kept too");
    EXPECT_EQ(read_file(tmp / "dst/sub/deeper/c.txt"), "c");
    EXPECT_FALSE(is_link(tmp / "dst/sub/link-to-a")); // links inside are followed
    EXPECT_EQ(read_file(tmp / "dst/sub/link-to-a"), "new a");
    // dst/sub existed before, yet it takes over the mode and time of the source folder.
    EXPECT_EQ(mode_of(tmp / "dst/sub"), 0750u);
    EXPECT_EQ(stat_of(tmp / "dst/sub").st_mtim.tv_sec, 1450000000);
}

TEST_F(FileManagerTest, CopyFolderCreatesMissingParentsOfTheDestination)
{
    tmp.file("src/x", "x");
    EXPECT_TRUE(manager.copy_file((tmp / "src").string(), (tmp / "a/b/c").string()));
    EXPECT_EQ(read_file(tmp / "a/b/c/x"), "x");
}

TEST_F(FileManagerTest, CopyFolderIntoItselfIsRefusedAndCopiesNothing)
{
    tmp.file("src/file", "f");
    tmp.dir("src/sub");
    tmp.link("src-link", "src");
    // These are different ways to end up inside src: the folder itself, an existing subfolder, a
    // path that does not exist yet, a way in through a link, and one with "..". Comparing path
    // texts would not catch the link, so the real location has to be found first.
    const std::vector<std::string> destinations{
        (tmp / "src").string(),
        (tmp / "src/sub").string(),
        (tmp / "src/sub/new/deeper").string(),
        (tmp / "src-link/copy").string(),
        (tmp / "src/sub/../copy").string(),
    };
    for (const auto& destination : destinations) {
        const auto out = printed([&] { EXPECT_FALSE(manager.copy_file((tmp / "src").string(), destination)); });
        EXPECT_EQ(out, "Error copying " + (tmp / "src").string() + " to " + destination
                           + ": Cannot copy a folder into itself\n");
    }
    // No "copy" or "new" folder is left, so the refusal comes before anything is created.
    EXPECT_EQ(entries(tmp / "src"), (std::vector<std::string>{"file", "sub"}));
    EXPECT_TRUE(fs::is_empty(tmp / "src/sub"));
}

// Both links lead to src itself, so following them would go round without end. Each is reported as
// a failed entry while its neighbours are still copied.
TEST_F(FileManagerTest, CopyFolderWithALinkLoopFailsForTheLoopAndCopiesTheRest)
{
    tmp.file("src/a.txt", "a");
    tmp.file("src/sub/b.txt", "b");
    tmp.link("src/sub/up", "..");          // leads back to src
    tmp.link("src/self", ".");             // leads to the folder it is in
    tmp.file("src/z.txt", "z");

    std::string out = printed([&] { EXPECT_FALSE(manager.copy_file((tmp / "src").string(), (tmp / "dst").string())); });
    EXPECT_EQ(out.rfind("Error copying " + (tmp / "src").string() + " to " + (tmp / "dst").string()
                            + ": Could not copy 2 entries: ",
                        0),
              0u)
        << out;
    const std::string loop = " (File system loop: a link leads back to a folder that contains it)";
    EXPECT_NE(out.find((tmp / "src/sub/up").string() + loop), std::string::npos) << out;
    EXPECT_NE(out.find((tmp / "src/self").string() + loop), std::string::npos) << out;
    // Both failures share one line, so a caller that reads the output by lines sees one message
    // per operation.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(read_file(tmp / "dst/a.txt"), "a");
    EXPECT_EQ(read_file(tmp / "dst/z.txt"), "z");
    EXPECT_EQ(read_file(tmp / "dst/sub/b.txt"), "b");
    // The loop is found before a folder is made for it, so no empty "up" is left behind.
    EXPECT_FALSE(exists_itself(tmp / "dst/sub/up"));
}

TEST_F(FileManagerTest, CopyFolderWithALinkIntoTheDestinationDoesNotRecurseForever)
{
    tmp.file("src/a.txt", "a");
    tmp.dir("dst");
    // Following this link copies dst into dst/to-dst, which lies inside dst and would grow while
    // it is being read.
    tmp.link("src/to-dst", (tmp / "dst").string());
    EXPECT_FALSE(manager.copy_file((tmp / "src").string(), (tmp / "dst").string()));
    EXPECT_EQ(read_file(tmp / "dst/a.txt"), "a");
}

TEST_F(FileManagerTest, FailedFileCopyLeavesTheDestinationUntouched)
{
    // A file-size limit makes the write fail part-way through.
    const auto source = tmp.file("big.bin", std::string(200000, 'n'));
    const auto destination = tmp.file("dest.bin", "old content");
    // The limit is set in a child, because it applies to a whole process and a lowered hard limit
    // cannot be raised again without privileges.
    const int status = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // With 50000 of 200000 bytes allowed, the write starts well and then breaks off.
            // SIGXFSZ is ignored above because by default it would kill the child; ignored, it
            // lets the write return an error instead.
            const rlimit limit{50000, 50000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string out;
            const bool ok = [&] {
                ::testing::internal::CaptureStdout();
                const bool result = manager.copy_file(source.string(), destination.string());
                out = ::testing::internal::GetCapturedStdout();
                return result;
            }();
            // The child ends with 0 only if the copy failed and the line names both paths;
            // anything else gives 1.
            const bool line = out.rfind("Error copying " + source.string() + " to " + destination.string() + ": ", 0) == 0;
            ::_exit(!ok && line ? 0 : 1);
        }
        int wait_status = 0;
        ::waitpid(child, &wait_status, 0);
        // 200 stands for a child that did not exit by itself, for instance one killed by a signal.
        return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 200;
    }();
    EXPECT_EQ(status, 0);
    // The old content can survive only if the new data is not written straight into dest.bin, and
    // the listing below shows that no partial file stays either.
    EXPECT_EQ(read_file(destination), "old content");
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"big.bin", "dest.bin"}));
}

TEST_F(FileManagerTest, CopyFolderReportsUnreadableEntriesAfterCopyingTheRest)
{
    ::chmod(tmp.path().c_str(), 0777);
    // The temporary folder was opened to 0777 above because the child, no longer root, has to
    // create dst in it.
    const auto source = tmp.dir("src");
    tmp.file("src/a.txt", "a");
    // Its name lies between a.txt and z.txt, so the copy cannot pass simply by stopping at the
    // first failure after some luck with the order.
    const auto secret = tmp.file("src/secret.txt", "s");
    tmp.file("src/z.txt", "z");
    ::chmod(secret.c_str(), 0600);
    ::chmod(source.c_str(), 0755);
    const auto destination = tmp / "dst";
    const int status = run_as_nobody([&] {
        std::string out = printed([&] { EXPECT_FALSE(manager.copy_file(source.string(), destination.string())); });
        // One failure is worded "1 entry", while the loop test expects "2 entries".
        return out == "Error copying " + source.string() + " to " + destination.string() + ": Could not copy 1 entry: "
                   + secret.string() + " (Permission denied)\n";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries(destination), (std::vector<std::string>{"a.txt", "z.txt"}));
}

// ---- move ----

TEST_F(FileManagerTest, MoveRenamesAndMovesIntoAFolder)
{
    tmp.file("a.txt", "a");
    tmp.dir("folder");
    EXPECT_TRUE(manager.move_file((tmp / "a.txt").string(), (tmp / "b.txt").string()));
    EXPECT_EQ(read_file(tmp / "b.txt"), "a");
    EXPECT_TRUE(manager.move_file((tmp / "b.txt").string(), (tmp / "folder").string()));
    EXPECT_EQ(read_file(tmp / "folder/b.txt"), "a");
    // Only the folder is left, so both moves removed their source.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"folder"});
}

TEST_F(FileManagerTest, MoveReplacesAFileButNotWithAFolder)
{
    tmp.file("new.txt", "new");
    tmp.file("old.txt", "old");
    EXPECT_TRUE(manager.move_file((tmp / "new.txt").string(), (tmp / "old.txt").string()));
    EXPECT_EQ(read_file(tmp / "old.txt"), "new");

    tmp.file("dir/inside", "i");
    // A folder may not take the place of a file. The refusal must leave both sides whole, since by
    // then the replaced file could not be brought back.
    const auto out = printed([&] { EXPECT_FALSE(manager.move_file((tmp / "dir").string(), (tmp / "old.txt").string())); });
    EXPECT_EQ(out, "Error moving " + (tmp / "dir").string() + " to " + (tmp / "old.txt").string() + ": Not a directory\n");
    EXPECT_EQ(read_file(tmp / "dir/inside"), "i");
    EXPECT_EQ(read_file(tmp / "old.txt"), "new");
}

// Here move is stricter than copy: inside a folder it does not replace an entry of the same name,
// while an exact file path as destination is replaced.
TEST_F(FileManagerTest, MoveIntoAFolderHoldingThatNameFailsAndChangesNothing)
{
    tmp.file("report.txt", "mine");
    tmp.file("folder/report.txt", "theirs");
    tmp.dir("dir");
    tmp.link("folder/dir", "nowhere"); // any entry of the name blocks, even a dangling link
    for (const char* name : {"report.txt", "dir"}) {
        const auto source = (tmp / name).string();
        const auto out = printed([&] { EXPECT_FALSE(manager.move_file(source, (tmp / "folder").string())); });
        EXPECT_EQ(out.rfind("Error moving " + source + " to " + (tmp / "folder").string() + ": ", 0), 0u) << out;
    }
    EXPECT_EQ(read_file(tmp / "report.txt"), "mine");
    EXPECT_EQ(read_file(tmp / "folder/report.txt"), "theirs");
    EXPECT_TRUE(fs::is_directory(tmp / "dir"));
    EXPECT_TRUE(is_link(tmp / "folder/dir"));
}

TEST_F(FileManagerTest, MoveOfAFolderIntoItselfFails)
{
    tmp.file("src/sub/x", "x");
    // Three cases: the folder onto itself, into an existing subfolder, where it would become
    // src/sub/src, and to a new name below itself.
    for (const auto& destination : {tmp / "src", tmp / "src/sub", tmp / "src/sub/renamed"}) {
        const auto out = printed([&] { EXPECT_FALSE(manager.move_file((tmp / "src").string(), destination.string())); });
        EXPECT_EQ(out, "Error moving " + (tmp / "src").string() + " to " + destination.string()
                           + ": Cannot move a folder into itself\n");
    }
    EXPECT_EQ(read_file(tmp / "src/sub/x"), "x");
}

TEST_F(FileManagerTest, MoveOfALinkMovesTheLinkItself)
{
    tmp.file("target/x", "x");
    tmp.link("link", "target");
    tmp.dir("elsewhere");
    EXPECT_TRUE(manager.move_file((tmp / "link").string(), (tmp / "elsewhere").string()));
    // The link text "target" is relative, so the moved link now leads nowhere; is_link still finds
    // it because it looks at the link itself.
    EXPECT_TRUE(is_link(tmp / "elsewhere/link"));
    EXPECT_EQ(read_file(tmp / "target/x"), "x");
}

// A missing source is an error for move, although copy and delete take it as nothing to do.
TEST_F(FileManagerTest, MoveOfAMissingSourceFails)
{
    const auto out = printed([&] { EXPECT_FALSE(manager.move_file((tmp / "missing").string(), (tmp / "x").string())); });
    EXPECT_EQ(out, "Error moving " + (tmp / "missing").string() + " to " + (tmp / "x").string()
                       + ": No such file or directory\n");
}

TEST_F(FileManagerTest, MoveAcrossFileSystemsCopiesThenRemovesTheSource)
{
    // rename cannot cross file systems, so this is the one move test that reaches the
    // copy-and-remove path. It is skipped where no second file system can be had.
    const SecondFileSystem second(tmp.path());
    if (!second.available())
        GTEST_SKIP() << "needs a second file system: " << second.reason();
    const fs::path other = second.path();

    tmp.file("file.txt", "payload");
    ::chmod((tmp / "file.txt").c_str(), 0604);
    set_times(tmp / "file.txt", 1300000000, 1350000000);
    tmp.file("tree/a.txt", "a");
    tmp.file("tree/sub/b.txt", "b");
    // A link, a dangling link and a pipe are included because copy_file would follow the first and
    // skip the others. A move removes the source afterwards, so it has to recreate them or they
    // would be lost.
    tmp.link("tree/sub/rel-link", "../a.txt");
    tmp.link("tree/dangling", "nowhere");
    ASSERT_EQ(::mkfifo((tmp / "tree/pipe").c_str(), 0640), 0);
    ::chmod((tmp / "tree/sub").c_str(), 0700);

    // The destination is an existing folder, so the file lands in it as file.txt; the tree below
    // is given a new name instead.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.move_file((tmp / "file.txt").string(), other.string())); }), "");
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.move_file((tmp / "tree").string(), (other / "moved").string())); }), "");

    EXPECT_FALSE(exists_itself(tmp / "file.txt"));
    EXPECT_FALSE(exists_itself(tmp / "tree"));
    EXPECT_EQ(read_file(other / "file.txt"), "payload");
    EXPECT_EQ(mode_of(other / "file.txt"), 0604u);
    EXPECT_EQ(stat_of(other / "file.txt").st_mtim.tv_sec, 1350000000);
    EXPECT_EQ(read_file(other / "moved/sub/b.txt"), "b");
    EXPECT_TRUE(is_link(other / "moved/sub/rel-link"));
    // The link text is carried over unchanged, and it still resolves because a.txt moved along
    // with it.
    EXPECT_EQ(fs::read_symlink(other / "moved/sub/rel-link"), "../a.txt");
    EXPECT_TRUE(is_link(other / "moved/dangling"));
    EXPECT_TRUE(S_ISFIFO(stat_of(other / "moved/pipe").st_mode));
    // Mode 0700 has to be applied to the new folder as well, or private content would become
    // readable on the other side.
    EXPECT_EQ(mode_of(other / "moved/sub"), 0700u);

    // A folder cannot replace a file on the other side either.
    tmp.file("tree2/x", "x");
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the move looks at the file.
    std::ofstream(other / "occupied") << "o";
    EXPECT_FALSE(manager.move_file((tmp / "tree2").string(), (other / "occupied").string()));
    EXPECT_EQ(read_file(tmp / "tree2/x"), "x");
}

// ---- delete ----

TEST_F(FileManagerTest, DeleteRemovesFilesAndWholeTrees)
{
    tmp.file("file.txt");
    tmp.file("tree/a/b/c.txt");
    tmp.dir("tree/empty");
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.delete_file((tmp / "file.txt").string())); }), "");
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.delete_file((tmp / "tree").string())); }), "");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The path is judged after following links, so a dangling link counts as nothing there. It returns
// true and yet stays on disk, as does the pipe; success does not mean that the name is gone.
TEST_F(FileManagerTest, DeleteOfNothingOrASpecialFileDoesNothingAndSucceeds)
{
    tmp.link("dangling", "missing");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
    for (const char* name : {"missing", "dangling", "pipe"})
        EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.delete_file((tmp / name).string())); }), "") << name;
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"dangling", "pipe"}));
}

TEST_F(FileManagerTest, DeleteOfALinkToAFolderFailsAndKeepsBoth)
{
    tmp.file("folder/x", "x");
    const auto link = tmp.link("link", "folder");
    // A trailing slash makes the system resolve the link to the folder behind it, so without care
    // the second form would delete the folder's content.
    for (const auto& path : {link.string(), link.string() + "/"}) {
        const auto out = printed([&] { EXPECT_FALSE(manager.delete_file(path)); });
        EXPECT_EQ(out, "Error deleting " + path + ": Is a symbolic link to a directory\n");
    }
    EXPECT_TRUE(is_link(link));
    EXPECT_EQ(read_file(tmp / "folder/x"), "x");
}

// Unlike a link to a folder, a link to a file is deleted, and its target keeps its content.
TEST_F(FileManagerTest, DeleteOfALinkToAFileRemovesTheLinkOnly)
{
    tmp.file("real.txt", "r");
    const auto link = tmp.link("link.txt", "real.txt");
    EXPECT_TRUE(manager.delete_file(link.string()));
    EXPECT_FALSE(exists_itself(link));
    EXPECT_EQ(read_file(tmp / "real.txt"), "r");
}

TEST_F(FileManagerTest, DeleteOfATreeNeverFollowsLinksOutOfIt)
{
    tmp.file("outside/precious.txt", "p");
    tmp.file("outside/sub/more.txt", "m");
    tmp.file("tree/own.txt");
    // Inside a tree a link to a folder is no error, as it is when named directly: it is removed as
    // an entry, without being entered.
    tmp.link("tree/to-outside", (tmp / "outside").string());
    tmp.link("tree/sub/to-file", (tmp / "outside/precious.txt").string());
    EXPECT_TRUE(manager.delete_file((tmp / "tree").string()));
    EXPECT_FALSE(exists_itself(tmp / "tree"));
    EXPECT_EQ(read_file(tmp / "outside/precious.txt"), "p");
    EXPECT_EQ(read_file(tmp / "outside/sub/more.txt"), "m");
}

TEST_F(FileManagerTest, DeleteOfATreeStaysInsideWhileFoldersAreSwappedForLinks)
{
    // A second thread keeps replacing a folder inside the tree by a link to the outside
    // while the tree is removed; whatever the timing, nothing outside may go.
    tmp.file("outside/keep-1");
    tmp.file("outside/keep-2");
    for (int round = 0; round < 30; ++round) {
        const auto tree = tmp / ("tree" + std::to_string(round));
        // Forty files give the removal enough work for a swap to fall into the middle of it; the
        // thirty rounds vary the moment.
        for (int i = 0; i < 40; ++i)
            tmp.file("tree" + std::to_string(round) + "/swap/f" + std::to_string(i));
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            // The calls fail whenever the other thread got there first. The overloads with an
            // error code ignore that, while an exception leaving the thread would end the whole
            // program.
            std::error_code ignored;
            while (!stop) {
                fs::rename(tree / "swap", tree / "gone", ignored);
                fs::create_directory_symlink(tmp / "outside", tree / "swap", ignored);
                std::this_thread::yield();
            }
        });
        // The result is not checked, because both outcomes are right here. Capturing the output
        // keeps the error lines out of the test log.
        printed([&] { manager.delete_file(tree.string()); }); // fails when the thread adds entries
        stop = true;
        // The thread uses tree and stop by reference, so it is joined before they go out of scope
        // and before the ASSERT below can leave the test.
        swapper.join();
        std::error_code ignored;
        // remove_all deletes a link itself and does not follow it, so the cleanup cannot cause the
        // loss being tested for.
        fs::remove_all(tree, ignored); // leftovers the thread added after the removal
        ASSERT_EQ(entries(tmp / "outside"), (std::vector<std::string>{"keep-1", "keep-2"})) << "round " << round;
    }
}

// Removing a file needs write permission on its folder. Mode 0555 denies that for "locked", while
// "tree" is open to everyone, so the failure can arise only at the inner file.
TEST_F(FileManagerTest, DeleteStopsAtTheFirstFailureAndNamesTheEntry)
{
    ::chmod(tmp.path().c_str(), 0777);
    const auto tree = tmp.dir("tree");
    const auto locked = tmp.dir("tree/locked");
    tmp.file("tree/locked/inner");
    ::chmod(tree.c_str(), 0777);
    ::chmod(locked.c_str(), 0555);
    const int status = run_as_nobody([&] {
        const auto out = printed([&] { EXPECT_FALSE(manager.delete_file(tree.string())); });
        // The line carries two paths: the one asked for and the entry that could not be removed,
        // here tree/locked/inner.
        return out == "Error deleting " + tree.string() + ": " + (tree / "locked/inner").string()
                          + ": Permission denied\n";
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(exists_itself(tmp / "tree/locked/inner"));
}

// ---- names that are not UTF-8 ----

TEST_F(FileManagerTest, NamesThatAreNotUtf8AreCopiedAndDeletedExactly)
{
    // Both names show the same word, once as a single Latin-1 byte and once as two UTF-8 bytes.
    // Any conversion on the way could miss the file or hit its neighbour.
    const std::string latin1 = "caf\xE9";
    const std::string utf8 = "caf\xC3\xA9";
    tmp.file("src/" + latin1, "latin-1");
    tmp.file("src/" + utf8, "utf-8");

    tmp.dir("dst");
    EXPECT_TRUE(manager.copy_file((tmp / "src" / latin1).string(), (tmp / "dst").string()));
    EXPECT_EQ(entries(tmp / "dst"), std::vector<std::string>{latin1});
    EXPECT_EQ(read_file(tmp / "dst" / latin1), "latin-1");

    const auto records = manager.list_directory((tmp / "src").string());
    const FileInfo* row = find(records, latin1);
    ASSERT_NE(row, nullptr);
    // The path goes from the listing straight into the deletion, the way a caller would use a
    // record, so both must agree on the raw bytes.
    EXPECT_TRUE(manager.delete_file(row->path));
    EXPECT_EQ(entries(tmp / "src"), std::vector<std::string>{utf8});
    EXPECT_EQ(read_file(tmp / "src" / utf8), "utf-8");
}

// ---- create ----

TEST_F(FileManagerTest, CreateDirectoryMakesMissingParentsAndAcceptsAnExistingFolder)
{
    EXPECT_EQ(printed([&] { EXPECT_TRUE(manager.create_directory((tmp / "a/b/c").string())); }), "");
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
    EXPECT_TRUE(manager.create_directory((tmp / "a/b").string()));
    // The trailing slash leaves an empty last component, which must not be treated as one more
    // folder to create.
    EXPECT_TRUE(manager.create_directory((tmp / "a/b/c/").string()));
    tmp.link("a-link", "a");
    // A link to a folder is good enough as an existing folder, in contrast to the dangling link in
    // the next test.
    EXPECT_TRUE(manager.create_directory((tmp / "a-link").string()));
    // The empty path is accepted as well, with nothing to create.
    EXPECT_TRUE(manager.create_directory(""));
}

TEST_F(FileManagerTest, CreateDirectoryFailsWhereSomethingElseStands)
{
    tmp.file("file");
    tmp.link("dangling", "missing");
    struct Case {
        std::string path;
        const char* error;
    };
    // The dangling link blocks its name although nothing is behind it, so it reports "File
    // exists"; its missing target is not created. Below a file the failure lies in the parent and
    // is named differently.
    const Case cases[] = {
        {(tmp / "file").string(), "File exists"},
        {(tmp / "file/below").string(), "Not a directory"},
        {(tmp / "dangling").string(), "File exists"},
    };
    for (const auto& c : cases) {
        const auto out = printed([&] { EXPECT_FALSE(manager.create_directory(c.path)); });
        EXPECT_EQ(out, "Error creating directory " + c.path + ": " + c.error + "\n");
    }
}
