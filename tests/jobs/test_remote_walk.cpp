// The remote walk's rule: which links lead back into their own ancestry, how deep a
// walk goes, and the path text it works with. The walks themselves are tested against
// servers in the integration tests.

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "jobs/remote_walk.h"

using namespace qvl::jobs;

namespace {

// A link as the listings give it: "name -> target" split into the name and the target.
FileInfo remote_link(const std::string& name_and_target)
{
    FileInfo entry;
    // The arrow with its blanks is four characters, hence the + 4 below: in "link -> target dir"
    // it is found at 4 and the target starts at 8. Without an arrow, as in "odd", the whole text
    // becomes the name and the target stays unset, though the entry still counts as a link.
    const auto arrow = name_and_target.find(" -> ");
    entry.name = name_and_target.substr(0, arrow);
    if (arrow != std::string::npos)
        entry.link_target = name_and_target.substr(arrow + 4);
    entry.is_link = true;
    entry.permissions = "lrwxrwxrwx";
    entry.remote = true;
    return entry;
}

// The name is taken as it stands, so an arrow in it is not split off.
FileInfo folder(const std::string& name)
{
    FileInfo entry;
    entry.name = name;
    entry.is_dir = true;
    entry.permissions = "drwxr-xr-x";
    entry.remote = true;
    return entry;
}

// `folder` is where the link lies, `entry` has the form remote_link() reads, and `label` becomes
// part of the test's name.
struct LinkCase {
    const char* label;
    const char* folder;
    const char* entry;
    bool loop;
};

class LinkLoops : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkLoops, ALinkBackIntoItsAncestryIsRefused)
{
    const auto& c = GetParam();
    EXPECT_EQ(RemoteWalkRule::loop(c.folder, remote_link(c.entry)), c.loop);
}

// The target is resolved from the link's folder, and a result that is this folder or one above it
// is a loop. From "/a/b", "../c" gives "/a/c", which is neither. "/a/bc" shares its first letters
// with "/a/b" but is another name, so whole names must be compared. Climbing past the root ends at
// "/", and past a relative start counts as a loop too.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLoops,
    ::testing::Values(LinkCase{"dot", "/a/b", "here -> .", true}, LinkCase{"parent", "/a/b", "up -> ..", true},
                      LinkCase{"grandparent", "/a/b", "up -> ../..", true},
                      LinkCase{"above the root", "/a/b", "up -> ../../../..", true},
                      LinkCase{"absolute ancestor", "/a/b", "top -> /a", true},
                      LinkCase{"root", "/a/b", "root -> /", true},
                      LinkCase{"itself with slashes", "/a/b", "me -> //a/./b/", true},
                      LinkCase{"sibling", "/a/b", "other -> ../c", false},
                      LinkCase{"a name that only begins alike", "/a/b", "x -> /a/bc", false},
                      LinkCase{"below", "/a/b", "down -> sub/deeper", false},
                      LinkCase{"relative folder, up", "a/b", "up -> ..", true},
                      LinkCase{"relative folder, above the start", "a", "up -> ../..", true},
                      LinkCase{"relative folder, elsewhere", "a", "x -> ../z", false},
                      LinkCase{"a link without target", "/a/b", "odd", false}),
    [](const auto& info) {
        std::string name = info.param.label;
        // gtest allows only letters, digits and underscores here, so "above the root" becomes
        // "above_the_root". Labels must still differ after this.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(RemoteWalkRule, OnlyFoldersBeyondTheDepthLimitAreRefused)
{
    // The limit itself is still allowed; one level more is refused.
    EXPECT_FALSE(RemoteWalkRule::too_deep(folder("d"), RemoteWalkRule::max_depth).has_value());
    const auto refusal = RemoteWalkRule::too_deep(folder("d"), RemoteWalkRule::max_depth + 1);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, "Too deeply nested: more than 256 levels of folders below the start; not entered");
    FileInfo file;
    file.name = "f";
    // A file at the same depth passes, as there is nothing in it to enter.
    EXPECT_FALSE(RemoteWalkRule::too_deep(file, RemoteWalkRule::max_depth + 1).has_value());
}

TEST(RemoteWalkRule, OnlyLinksHaveATarget)
{
    EXPECT_EQ(remote_link_target(remote_link("link -> target dir")), "target dir");
    EXPECT_FALSE(remote_link_target(remote_link("odd")).has_value());
    EXPECT_FALSE(remote_link_target(folder("a -> b")).has_value());
}

TEST(RemoteWalkRule, PathsAreNormalizedByText)
{
    // Empty parts and "." vanish, ".." takes "c" away, and the last slash goes.
    EXPECT_EQ(normalized_remote_path("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(normalized_remote_path("/.."), "/");
    // The first ".." cancels "a"; the second has nothing left to cancel and stays, whereas at the
    // root above it is dropped.
    EXPECT_EQ(normalized_remote_path("a/../.."), "..");
    EXPECT_EQ(normalized_remote_path(""), ".");
}

TEST(ShortenedPath, KeepsBothEndsAndWholeNames)
{
    EXPECT_EQ(shortened_path("/short/path"), "/short/path");
    std::string deep;
    // Gives 4,890 bytes, far over the 250 allowed below, with a two-byte letter in each name that
    // a careless cut could split.
    for (int i = 0; i < 500; ++i)
        deep += "/caf\xC3\xA9-" + std::to_string(i);
    const std::string shown = shortened_path(deep);
    EXPECT_LE(shown.size(), 250u);
    EXPECT_TRUE(shown.starts_with("/caf\xC3\xA9-0/caf\xC3\xA9-1/")) << shown;
    EXPECT_TRUE(shown.ends_with("/caf\xC3\xA9-499")) << shown;
    const auto gap = shown.find("/\u2026/");
    ASSERT_NE(gap, std::string::npos);
    // Whole names on either side of the gap.
    EXPECT_EQ(shown.substr(gap + 5, 4), "caf\xC3");
    // The added slash proves that the last name before the gap is whole: a "-12" cut to "-1" would
    // not be followed by one.
    EXPECT_TRUE(deep.find(shown.substr(0, gap) + "/") == 0);
}

} // namespace
