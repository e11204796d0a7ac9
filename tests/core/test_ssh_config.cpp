// IdentitiesOnly as OpenSSH reads it from ~/.ssh/config: the one keyword of that file
// this libssh version reads but does not apply, so it is looked up on its own.

#include "core/remote/sftp/ssh_config.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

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
    TempDir temp;
    const std::string file = (temp.path() / "config").string();
    std::ofstream(file) << GetParam().config;
    EXPECT_EQ(qvl::identities_only(file, GetParam().host), GetParam().expected);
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

TEST(IdentitiesOnlyFile, MissingFileMeansNo)
{
    EXPECT_FALSE(qvl::identities_only("/nonexistent/qvl/ssh_config", "work"));
}

} // namespace
