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

TEST(TempName, OrdinaryNamesAreNotTemporary)
{
    for (const char* name : {"report.txt", ".hidden", "x.qvl-part-", ".x.qvl-part-123", "x.qvl-part-0123456789ab",
                             ".qvl-tmp-abcdefgh", ""})
        EXPECT_FALSE(qvl::is_temporary_name(name)) << name;
}

} // namespace
