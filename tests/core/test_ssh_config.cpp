// IdentitiesOnly as OpenSSH reads it from ~/.ssh/config: the one keyword of that file
// this libssh version reads but does not apply, so it is looked up on its own.

#include "core/remote/sftp/ssh_config.h"

#include "temp_dir.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <future>
#include <fstream>
#include <memory>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct IdentitiesOnlyCase {
    const char* label;
    const char* config;
    const char* host;
    bool expected;
    friend void PrintTo(const IdentitiesOnlyCase& c, std::ostream* out) { *out << c.label; }
};

class IdentitiesOnly : public testing::TestWithParam<IdentitiesOnlyCase> {};

TEST_P(IdentitiesOnly, FollowsOpenSshsHostMatching)
{
    EXPECT_EQ(qvl::identities_only(GetParam().config, GetParam().host), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, IdentitiesOnly,
    testing::Values(
        IdentitiesOnlyCase{"ExactAlias", "Host work\n  IdentitiesOnly yes\n", "work", true},
        IdentitiesOnlyCase{"OtherAlias", "Host work\n  IdentitiesOnly yes\n", "home", false},
        IdentitiesOnlyCase{"Wildcard", "Host *.example.org\n  IdentitiesOnly yes\n", "a.example.org", true},
        IdentitiesOnlyCase{"OneOfSeveralPatterns", "Host alpha beta\n  IdentitiesOnly yes\n", "beta", true},
        IdentitiesOnlyCase{"NegatedPatternWins", "Host * !work\n  IdentitiesOnly yes\n", "work", false},
        IdentitiesOnlyCase{"FirstValueWins", "Host work\n  IdentitiesOnly no\nHost *\n  IdentitiesOnly yes\n", "work",
                           false},
        IdentitiesOnlyCase{"BeforeAnyHostAppliesToAll", "IdentitiesOnly yes\nHost work\n  User me\n", "other", true},
        IdentitiesOnlyCase{"EqualsSignAndCase", "HOST work\n  identitiesonly=YES\n", "work", true},
        IdentitiesOnlyCase{"SpacesAroundEquals", "Host work\n\tIdentitiesOnly = yes\n", "work", true},
        IdentitiesOnlyCase{"CommentsIgnored", "# IdentitiesOnly yes\nHost work # a comment\n  IdentitiesOnly yes\n",
                           "work", true},
        IdentitiesOnlyCase{"MatchBlockNotEvaluated", "Match host work\n  IdentitiesOnly yes\n", "work", false},
        IdentitiesOnlyCase{"HostAfterMatchCounts", "Match all\n  User x\nHost work\n  IdentitiesOnly yes\n", "work",
                           true},
        IdentitiesOnlyCase{"AliasCaseInsensitive", "Host Work\n  IdentitiesOnly yes\n", "WORK", true}),
    [](const testing::TestParamInfo<IdentitiesOnlyCase>& info) { return info.param.label; });

TEST(IdentitiesOnlyFile, MissingFileMeansNoAndNoLine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvl::read_ssh_config("/nonexistent/qvl/ssh_config"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(qvl::identities_only("", "work"));
}

// ---- The file itself: ~/.ssh/config is read only when it is a regular file of sane size ----

struct SessionDeleter {
    void operator()(ssh_session session) const { ssh_free(session); }
};
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;

// A session for the alias "work", as the SFTP session sets it up before the file applies.
Session session_for_work()
{
    Session session(ssh_new());
    EXPECT_NE(session, nullptr);
    bool process_config = false;
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, "work");
    return session;
}

unsigned port_of(ssh_session session)
{
    unsigned port = 0;
    ssh_options_get_port(session, &port);
    return port;
}

TEST(UserSshConfig, ARegularFileIsAppliedByLibssh)
{
    TempDir ssh_dir;
    std::ofstream(ssh_dir / "config") << "Host work\n  Port 2222\n  IdentitiesOnly yes\n";
    const Session session = session_for_work();
    testing::internal::CaptureStdout();
    const std::string applied = qvl::apply_user_ssh_config(session.get(), ssh_dir.str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(port_of(session.get()), 2222u);
    // IdentitiesOnly is looked up in the very content libssh read.
    EXPECT_TRUE(qvl::identities_only(applied, "work"));
}

// A FIFO would block open() until some writer comes, before any socket exists that a
// cancel could end: it is refused at once, as are devices.
TEST(UserSshConfig, AFifoIsSkippedAtOnceWithOneLineSayingWhy)
{
    TempDir ssh_dir;
    const std::string fifo = (ssh_dir / "config").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Session session = session_for_work();
    testing::internal::CaptureStdout();
    auto applied = std::async(std::launch::async, [&] { return qvl::apply_user_ssh_config(session.get(), ssh_dir.str()); });
    const bool returned = applied.wait_for(generous_deadline) == std::future_status::ready;
    // Let every reader blocked in open() go, so the test fails instead of hanging.
    while (applied.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    const std::string content = applied.get();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(returned) << "reading a FIFO as ~/.ssh/config blocked";
    EXPECT_EQ(content, "");
    EXPECT_EQ(out, "Ignoring the SSH configuration " + fifo + ": not a regular file\n");
    EXPECT_EQ(port_of(session.get()), 22u);
}

TEST(UserSshConfig, AFileLargerThanOneMebibyteIsSkippedWithOneLineSayingWhy)
{
    TempDir ssh_dir;
    const std::string config = (ssh_dir / "config").string();
    {
        std::ofstream file(config);
        file << "Host work\n  Port 2222\n";
        file << std::string(1024 * 1024, '#');
    }
    const Session session = session_for_work();
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvl::apply_user_ssh_config(session.get(), ssh_dir.str()), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ignoring the SSH configuration " + config + ": larger than 1 MiB\n");
    EXPECT_EQ(port_of(session.get()), 22u);
}

} // namespace
