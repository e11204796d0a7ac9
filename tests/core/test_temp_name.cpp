// The one rule for temporary names: hidden, naming their entry, cut to fit, recognised.

#include "core/platform/temp_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TempName, PartialAndSetAsideNamesNameTheirEntryAndDiffer)
{
    const std::string partial = qvl::partial_name("report.txt");
    const std::string aside = qvl::set_aside_name("report.txt");
    EXPECT_EQ(partial.rfind(".report.txt.qvl-part-", 0), 0u) << partial;
    EXPECT_EQ(aside.rfind(".report.txt.qvl-old-", 0), 0u) << aside;
    EXPECT_EQ(partial.size(), std::string(".report.txt.qvl-part-").size() + 12);
    EXPECT_NE(qvl::partial_name("report.txt"), partial); // fresh each time
    EXPECT_TRUE(qvl::is_temporary_name(partial));
    EXPECT_TRUE(qvl::is_temporary_name(aside));
}

TEST(TempName, ALongNameIsCutToStayWithinTheNameLimit)
{
    const std::string long_name(255, 'n');
    const std::string partial = qvl::partial_name(long_name);
    EXPECT_LE(partial.size(), 255u);
    EXPECT_EQ(partial.substr(1, 200), long_name.substr(0, 200));
    EXPECT_TRUE(qvl::is_temporary_name(partial));
}

// A resumable transfer finds its partial file again after a restart: the name depends on
// the entry's whole name and nothing else, even where two names share the kept 200 bytes.
TEST(TempName, AResumablePartialNameIsTheSameEachTimeAndDiffersPerName)
{
    const std::string partial = qvl::resumable_partial_name("report.txt");
    EXPECT_EQ(qvl::resumable_partial_name("report.txt"), partial);
    EXPECT_EQ(partial.rfind(".report.txt.qvl-part-", 0), 0u) << partial;
    EXPECT_EQ(partial.size(), std::string(".report.txt.qvl-part-").size() + 12);
    EXPECT_EQ(partial.find_first_not_of("0123456789abcdef", partial.size() - 12), std::string::npos) << partial;
    EXPECT_TRUE(qvl::is_temporary_name(partial));
    // FNV-1a of "report.txt" folded to 48 bits: fixed, so older partial files stay found.
    EXPECT_EQ(partial, ".report.txt.qvl-part-f7981aeeb21d");

    const std::string long_a = std::string(250, 'n') + "a";
    const std::string long_b = std::string(250, 'n') + "b";
    EXPECT_NE(qvl::resumable_partial_name(long_a), qvl::resumable_partial_name(long_b));
    EXPECT_LE(qvl::resumable_partial_name(long_a).size(), 255u);
    EXPECT_NE(qvl::resumable_partial_name("report.txt"), qvl::resumable_partial_name("report.txu"));
}

TEST(TempName, OrdinaryNamesAreNotTemporary)
{
    for (const char* name : {"report.txt", ".hidden", "x.qvl-part-", ".x.qvl-part-123", "x.qvl-part-0123456789ab",
                             ".qvl-tmp-abcdefgh", ""})
        EXPECT_FALSE(qvl::is_temporary_name(name)) << name;
}

} // namespace
