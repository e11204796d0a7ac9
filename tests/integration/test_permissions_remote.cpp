// The permissions job against the real FTP (SITE CHMOD) and SFTP (setstat) servers,
// and against a scripted FTP server that knows no SITE command.

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "jobs/permissions/permissions_job.h"
#include "remote_transfer_support.h"
#include "temp_dir.h"

namespace {

using namespace qvl::jobs;

unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class RemotePermissions : public TransferFixture {
protected:
    std::shared_ptr<PermissionsJob> run(std::vector<RemotePermissionsEntry> entries, PermissionsChange change)
    {
        RemotePermissionsTarget target{info(), std::move(entries), {}, known_hosts()};
        auto job = std::make_shared<PermissionsJob>(std::move(target), change);
        job->run();
        return job;
    }
    void chmod_served(const std::string& relative, unsigned mode) { ASSERT_EQ(::chmod(served(relative).c_str(), mode), 0); }
};

TEST_P(RemotePermissions, AFolderAndEverythingInItButNotWhatALinkLeadsTo)
{
    serve("tree/a.txt", "a");
    serve("tree/sub/b.txt", "b");
    serve("outside/keep.txt", "keep");
    fs::create_directory_symlink(served("outside"), served("tree/to-outside"));
    fs::create_symlink(served("outside/keep.txt"), served("tree/to-keep"));
    if (sftp()) {
        for (const char* link : {"tree/to-outside", "tree/to-keep"})
            ASSERT_EQ(::lchown(served(link).c_str(), sftp_uid, sftp_gid), 0);
    }
    for (const char* file : {"tree/a.txt", "tree/sub/b.txt", "outside/keep.txt"})
        chmod_served(file, 0644);
    for (const char* folder : {"tree", "tree/sub", "outside"})
        chmod_served(folder, 0755);

    auto change = PermissionsChange::to_mode(0750);
    change.recursive = true;
    const auto job = run({{remote("tree"), true, false, 0755}}, change);

    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    for (const char* entry : {"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"})
        EXPECT_EQ(mode_of(served(entry)), 0750u) << entry;
    EXPECT_EQ(mode_of(served("outside")), 0755u);
    EXPECT_EQ(mode_of(served("outside/keep.txt")), 0644u);
    EXPECT_FALSE(job->server_refusal());
    output();
}

TEST_P(RemotePermissions, BitsLeftUndecidedKeepEachEntrysOwn)
{
    serve("one.txt", "1");
    serve("two.txt", "2");
    chmod_served("one.txt", 0600);
    chmod_served("two.txt", 0644);

    // Owner execute on, others read off; the rest as each has it.
    const PermissionsChange change{0100, 0004, std::nullopt, std::nullopt, false};
    const auto job = run({{remote("one.txt"), false, false, 0600}, {remote("two.txt"), false, false, 0644}}, change);

    EXPECT_TRUE(job->failures().empty()) << job->failures().front().reason;
    EXPECT_EQ(mode_of(served("one.txt")), 0700u);
    EXPECT_EQ(mode_of(served("two.txt")), 0740u);
    output();
}

TEST_P(RemotePermissions, AnEntryThatVanishedFailsAndTheRestIsChanged)
{
    serve("there.txt", "x");
    chmod_served("there.txt", 0644);

    const auto job = run({{remote("gone.txt"), false, false, 0644}, {remote("there.txt"), false, false, 0644}},
                         PermissionsChange::to_mode(0600));

    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, remote("gone.txt"));
    EXPECT_NE(job->failures()[0].reason.find("cannot change the permissions of"), std::string::npos)
        << job->failures()[0].reason;
    EXPECT_EQ(mode_of(served("there.txt")), 0600u);
    EXPECT_FALSE(job->server_refusal());
    output();
}

TEST_P(RemotePermissions, TheServerCanChangePermissions)
{
    RemotePermissionsProbe probe(info(), {}, known_hosts());
    probe.run();
    EXPECT_TRUE(probe.failures().empty()) << probe.failures().front().reason;
    EXPECT_TRUE(probe.answered());
    EXPECT_FALSE(probe.refusal());
    output();
}

INSTANTIATE_TEST_SUITE_P(Remote, RemotePermissions, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}),
                         protocol_name);

// A server without SITE commands: the probe says so with its reply, and the job stops
// at the first entry with nothing changed.
class NoSiteServer : public RemoteTest {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        fs::create_directories(root / "folder");
        std::ofstream(root / "folder" / "a.txt") << "a";
        std::ofstream(root / "b.txt") << "b";
        fs::permissions(root / "b.txt", fs::perms(0644));
        server = std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", servers_script("fake_ftp_server.py"), "tree", (temp / "commands.log").string(),
            root.string()});
    }
    ConnectionInfo connection() const
    {
        ConnectionInfo info;
        info.host = "127.0.0.1";
        info.port = server->port();
        info.username = "tester";
        info.password = "fake-password";
        return info;
    }

    TempDir temp;
    fs::path root = temp / "root";
    std::unique_ptr<HelperProcess> server;
};

TEST_F(NoSiteServer, TheProbeAndTheJobTellTheServersRefusal)
{
    OutputCapture capture;
    RemotePermissionsProbe probe(connection(), {}, {});
    probe.run();
    ASSERT_TRUE(probe.answered()) << probe.failures().front().reason;
    ASSERT_TRUE(probe.refusal());
    EXPECT_EQ(*probe.refusal(), "502 not implemented");

    auto change = PermissionsChange::to_mode(0600);
    change.recursive = true;
    PermissionsJob job({connection(), {{"/b.txt", false, false, 0644}, {"/folder", true, false, 0755}}, {}, {}},
                       change);
    job.run();
    ASSERT_EQ(job.failures().size(), 1u);
    EXPECT_EQ(job.failures()[0].entry, "/b.txt");
    EXPECT_NE(job.failures()[0].reason.find("502 not implemented"), std::string::npos) << job.failures()[0].reason;
    ASSERT_TRUE(job.server_refusal());
    EXPECT_EQ(*job.server_refusal(), "502 not implemented");
    EXPECT_EQ(mode_of(root / "b.txt"), 0644u);
    capture.take();
}

} // namespace
