// Rename Many's plan: new names from the mask, search and replace and change of case;
// the conflicts that block a run; and the order of the renames, which, carried out on a
// folder that refuses to replace, must end with every entry under its new name.

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/temp_name.h"
#include "jobs/rename/rename_plan.h"

namespace {

using namespace qvl::jobs;

// Leaving out `modified` gives an entry whose time is unknown, for which the mask's date fields
// come out empty. The false marks it as a plain file, where folder() passes true.
RenameEntry file(std::string name, std::optional<LocalDateTime> modified = std::nullopt)
{
    return {std::move(name), false, modified};
}

RenameEntry folder(std::string name)
{
    return {std::move(name), true, std::nullopt};
}

// One row of the table. `expected` lines up with `entries` by position, and the order of the
// entries matters because the counter advances from one entry to the next.
struct NameCase {
    const char* label;
    RenameRules rules;
    std::vector<RenameEntry> entries;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NameCase. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

// Sets only the mask and the counter. Search, replace and change of case keep the defaults of
// RenameRules, so a row built with this tests the mask alone.
RenameRules mask(std::string text, RenameCounter counter = {})
{
    RenameRules rules;
    rules.mask = std::move(text);
    rules.counter = counter;
    return rules;
}

// The search works on the name the mask has produced, extension included. With the mask "[N]",
// "a.b.c.txt" first becomes "a.b.c" and then "a_b_c", so the last dot is gone before the search
// could see it; with the default mask "\\.txt$" can still match.
RenameRules replacing(std::string search, std::string replace, bool regex, std::string mask_text = "[N].[E]")
{
    RenameRules rules = mask(std::move(mask_text));
    rules.search = std::move(search);
    rules.replace = std::move(replace);
    rules.regex = regex;
    return rules;
}

RenameRules cased(CaseChange change)
{
    RenameRules rules;
    rules.case_change = change;
    return rules;
}

const LocalDateTime june_5{2024, 6, 5, 13, 45, 0, 0};
// The last byte opens a multi-byte UTF-8 sequence that nothing completes. Tests append further
// text with + rather than inside the literal, since a hex escape swallows hex digits that follow
// it.
const std::string not_utf8 = "caf\xE9";

class NewNames : public testing::TestWithParam<NameCase> {};

// Takes a row through the same two steps as a real batch: the rules are prepared once, then
// applied to the whole list in one call, so that the counter runs across it.
TEST_P(NewNames, FollowTheRules)
{
    const NameCase& c = GetParam();
    const RenameRulesApplier applier(c.rules);
    // Has to come first: an applier with an error yields no pairs, and the comparison below would
    // then only report missing names without the cause.
    ASSERT_EQ(applier.error(), "");
    std::vector<std::string> names;
    for (const RenamePair& pair : renamed_pairs(c.entries, applier))
        names.push_back(pair.to);
    // Comparing whole vectors also catches a pair that is missing, extra or out of order.
    EXPECT_EQ(names, c.expected);
}

// Counters are {start, step, digits}: {8, 2, 3} gives 008, 010, 012, and {1, -1, 2} gives 01, 00,
// -01, the sign not counted as a digit. Ranges count from 1 and include both ends: in "été-photo",
// [N2-4] is "té-" and [N9-12] is cut to the ninth character, "o". [N0] and the reversed [N3-2] are
// no valid ranges and stay as text. A dot before [E] vanishes when there is no extension, hence
// "holiday-012". The literal for "straße" is split so that the "e" does not join the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, NewNames,
    testing::Values(
        NameCase{"default mask keeps every name",
                 {},
                 {file("a.txt"), file("noext"), file(".profile"), file("trailing."), file("x.tar.gz"), folder("dir.d")},
                 {"a.txt", "noext", ".profile", "trailing.", "x.tar.gz", "dir.d"}},
        NameCase{"counter with start, step and digits",
                 mask("holiday-[C].[E]", {8, 2, 3}),
                 {file("a.JPG"), file("b.jpg"), file("c")},
                 {"holiday-008.JPG", "holiday-010.jpg", "holiday-012"}},
        NameCase{"counter going below zero keeps its sign before the zeros",
                 mask("[C]", {1, -1, 2}),
                 {file("a"), file("b"), file("c")},
                 {"01", "00", "-01"}},
        NameCase{"counter wider than its digits is not cut",
                 mask("[C]", {99, 1, 2}),
                 {file("a"), file("b")},
                 {"99", "100"}},
        NameCase{"modification date, and nothing where the time is unknown",
                 mask("[Y]-[M]-[D] [N].[E]"),
                 {file("p.png", june_5), file("q.png")},
                 {"2024-06-05 p.png", "-- q.png"}},
        NameCase{"character ranges count UTF-8 characters",
                 mask("[N2-4]|[N3]|[N4-]|[N9-12]"),
                 {file("\xC3\xA9t\xC3\xA9-photo.jpg")},
                 {"t\xC3\xA9-|\xC3\xA9|-photo|o"}},
        NameCase{"a byte that is no UTF-8 counts as one character",
                 mask("[N4].[N1-3]"),
                 {file(not_utf8 + ".txt")},
                 {"\xE9.caf"}},
        NameCase{"unknown and malformed fields stay literal",
                 mask("[X][N0][N3-2][N1-][C"),
                 {file("ab.c")},
                 {"[X][N0][N3-2]ab[C"}},
        NameCase{"literal text and a new extension",
                 mask("old_[N].bak"),
                 {file("report.txt"), file("notes")},
                 {"old_report.bak", "old_notes.bak"}},
        NameCase{"plain search replaces every occurrence literally",
                 replacing(".", "_", false, "[N]"),
                 {file("a.b.c.txt")},
                 {"a_b_c"}},
        NameCase{"plain search is case-sensitive and ignores $",
                 replacing("IMG", "$1pic", false),
                 {file("IMG_1.jpg"), file("img_2.jpg")},
                 {"$1pic_1.jpg", "img_2.jpg"}},
        NameCase{"expression with groups",
                 replacing("^(\\w+)-(\\d+)", "$2_$1", true),
                 {file("scan-0042.pdf"), file("nomatch.pdf")},
                 {"0042_scan.pdf", "nomatch.pdf"}},
        NameCase{"expression replaces every match; $0, $$ and a lone $",
                 replacing("o", "[$0$$]$", true),
                 {file("foo.log")},
                 {"f[o$]$[o$]$.l[o$]$g"}},
        NameCase{"expression: an unset or missing group is empty",
                 replacing("(a)|(b)", "<$2$7>", true),
                 {file("ab")},
                 {"<><b>"}},
        NameCase{"expression on a name that is not UTF-8",
                 replacing("\\.txt$", ".md", true),
                 {file(not_utf8 + ".txt")},
                 {not_utf8 + ".md"}},
        NameCase{"lower case, Unicode included", cased(CaseChange::lower),
                 {file("\xC3\x89T\xC3\x89.JPG"), file(not_utf8 + "X")},
                 {"\xC3\xA9t\xC3\xA9.jpg", not_utf8 + "x"}},
        NameCase{"upper case", cased(CaseChange::upper),
                 {file("stra\xC3\x9F" "e.txt")},
                 {"STRASSE.TXT"}},
        NameCase{"first letter upper, the rest lower", cased(CaseChange::first_upper),
                 {file("hELLO World.TXT"), file("2_\xC3\xA9t\xC3\xA9.txt"), file("123")},
                 {"Hello world.txt", "2_\xC3\x89t\xC3\xA9.txt", "123"}}),
    [](const testing::TestParamInfo<NameCase>& info) {
        // GoogleTest takes only letters, digits and underscores here and wants each name once per
        // suite, so two labels must not differ in punctuation or spaces alone. The cast is needed
        // because std::isalnum is undefined for negative char values.
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(RenameRules, AnInvalidExpressionIsAnErrorAndGivesNoNames)
{
    const RenameRulesApplier applier(replacing("(unclosed", "x", true));
    EXPECT_EQ(applier.error(), "Invalid regular expression: missing closing parenthesis at the end");
    // The result is an empty list, not the old names: broken rules must not look like a batch in
    // which nothing changes.
    EXPECT_TRUE(renamed_pairs({file("a")}, applier).empty());
    // The same text as plain search is fine.
    EXPECT_EQ(RenameRulesApplier(replacing("(unclosed", "x", false)).error(), "");
}

// ---- Conflicts -----------------------------------------------------------------------

struct ConflictCase {
    // The label becomes the test's name through the generator below, so it must stay distinct
    // after its punctuation is replaced.
    const char* label;
    std::vector<RenamePair> pairs;
    std::vector<std::string> outside; // other names in the folder
    std::vector<std::string> conflicts; // per pair, empty where it is fine
};

class Conflicts : public testing::TestWithParam<ConflictCase> {};

// A single conflict stops the whole batch. In the first row c -> y is fine and has an empty
// reason, yet the plan holds no steps for it either.
TEST_P(Conflicts, BlockTheRunWithTheirReason)
{
    const ConflictCase& c = GetParam();
    // The folder as it stands before the run: the names outside the batch plus each old name.
    // plan_renames has to tell the two apart, because an old name may be freed during the run
    // while an outside name stays taken.
    std::vector<std::string> folder_names = c.outside;
    for (const RenamePair& pair : c.pairs)
        folder_names.push_back(pair.from);
    const RenamePlan plan = plan_renames(c.pairs, folder_names);
    std::vector<std::string> conflicts;
    for (const PlannedRename& rename : plan.renames)
        conflicts.push_back(rename.conflict);
    EXPECT_EQ(conflicts, c.conflicts);
    EXPECT_FALSE(plan.runnable());
    EXPECT_TRUE(plan.steps.empty());
}

// Each of the colliding pairs carries this reason, not just the later one, so the preview can mark
// them all.
const std::string same = "Another selected file gets the same name";

// An unchanged member still claims its name: with a -> b and b -> b both pairs are in conflict,
// and the reason is the shared name, not a file outside the batch. The NUL row passes the length 3
// because "x\0y" would otherwise end at the NUL and become the valid name "x". The last row pins
// the limit from both sides: 256 bytes are refused, 255 accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, Conflicts,
    testing::Values(
        ConflictCase{"two files get the same name", {{"a", "x"}, {"b", "x"}, {"c", "y"}}, {}, {same, same, ""}},
        ConflictCase{"a new name that an unchanged member keeps", {{"a", "b"}, {"b", "b"}}, {}, {same, same}},
        ConflictCase{"a file outside the batch",
                     {{"a", "taken"}, {"b", "free"}},
                     {"taken"},
                     {"A file of this name already exists in the folder", ""}},
        ConflictCase{"empty", {{"a", ""}}, {}, {"The new name is empty"}},
        ConflictCase{"slash", {{"a", "x/y"}}, {}, {"The new name contains \"/\""}},
        ConflictCase{"NUL", {{"a", std::string("x\0y", 3)}}, {}, {"The new name contains a NUL character"}},
        ConflictCase{"dot and dot-dot", {{"a", "."}, {"b", ".."}}, {}, {"\".\" cannot be a name", "\"..\" cannot be a name"}},
        ConflictCase{"longer than 255 bytes",
                     {{"a", std::string(256, 'x')}, {"b", std::string(255, 'y')}},
                     {},
                     {"The new name is longer than 255 bytes", ""}}),
    [](const testing::TestParamInfo<ConflictCase>& info) {
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(RenamePlanConflicts, NothingToChangeIsNotRunnable)
{
    // Both names are in the folder, but an entry keeping its own name does not collide with
    // itself. So there is no conflict here, and runnable() is false solely because no name
    // changes.
    const RenamePlan plan = plan_renames({{"a", "a"}, {"b", "b"}}, {"a", "b"});
    EXPECT_EQ(plan.conflicts, 0u);
    EXPECT_EQ(plan.changes, 0u);
    EXPECT_FALSE(plan.runnable());
}

TEST(RenamePlanConflicts, ALongerLimitForAnotherFileSystem)
{
    // The third argument replaces the default limit of 255 bytes; under the default, a name of 300
    // would be refused like the one of 256 above.
    EXPECT_TRUE(plan_renames({{"a", std::string(300, 'x')}}, {"a"}, 1024).runnable());
}

// ---- Order of the steps -------------------------------------------------------------

// Carries out `plan`'s steps on a folder of names that, like the real ones, never
// replaces: returns the folder's names -> the entry each held at the start.
std::map<std::string, std::string> carry_out(const RenamePlan& plan, const std::vector<std::string>& names)
{
    // Maps the current name to the name the entry started with, so the result shows where each
    // entry ended up and not merely which names exist.
    std::map<std::string, std::string> folder;
    for (const std::string& name : names)
        folder[name] = name;
    for (const RenameStep& step : plan.steps) {
        const auto from = folder.find(step.from);
        EXPECT_NE(from, folder.end()) << "missing " << step.from;
        EXPECT_EQ(folder.count(step.to), 0u) << "would replace " << step.to;
        // The EXPECTs above record a failure but go on, so this return is what keeps the code
        // below from using an end iterator or overwriting an entry. The half-finished folder then
        // fails the caller's comparison too.
        if (from == folder.end() || folder.count(step.to))
            return folder;
        // The flags of a step must agree with its names: a step marked temporary has a temporary
        // name on the marked side, and an unmarked step must not start from one.
        EXPECT_EQ(step.to_temporary || step.from_temporary,
                  qvl::is_temporary_name(step.to_temporary ? step.to : step.from));
        // The new entry goes in before the old one is erased: inserting into a std::map leaves
        // `from` valid, whereas its value could not be read after the erase.
        folder[step.to] = from->second;
        folder.erase(from);
    }
    return folder;
}

// The goal state worked out from the pairs alone, without looking at the steps. For a -> b and b
// -> a with "other" outside it is {a: b, b: a, other: other}. It needs the new names to be
// distinct, or a later pair would overwrite an earlier one.
std::map<std::string, std::string> expected_folder(const std::vector<RenamePair>& pairs,
                                                   const std::vector<std::string>& outside)
{
    std::map<std::string, std::string> folder;
    for (const std::string& name : outside)
        folder[name] = name;
    for (const RenamePair& pair : pairs)
        folder[pair.to] = pair.from;
    return folder;
}

// Counts detours, not steps that touch a temporary name: the step that leaves the temporary name
// again has only from_temporary set and is not counted.
std::size_t temporary_steps(const RenamePlan& plan)
{
    return static_cast<std::size_t>(
        std::count_if(plan.steps.begin(), plan.steps.end(), [](const RenameStep& s) { return s.to_temporary; }));
}

TEST(RenamePlanSteps, ASwapGoesThroughOneTemporaryName)
{
    const std::vector<RenamePair> pairs{{"a", "b"}, {"b", "a"}};
    const RenamePlan plan = plan_renames(pairs, {"a", "b", "other"});
    ASSERT_TRUE(plan.runnable());
    // Two renames plus the one detour: a moves aside, b takes the freed name a, and the entry set
    // aside becomes b.
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(temporary_steps(plan), 1u);
    EXPECT_EQ(plan.steps[0].from, "a");
    // Only the prefix can be compared, as the rest of the name is random. It contains the old
    // name, so a leftover can be traced to its entry.
    EXPECT_TRUE(plan.steps[0].to.starts_with(".a.qvl-old-"));
    EXPECT_EQ(plan.steps[1].from, "b");
    EXPECT_EQ(plan.steps[1].to, "a");
    // The last step has to pick up the very name the first one made up, so the two are compared
    // with each other.
    EXPECT_EQ(plan.steps[2].from, plan.steps[0].to);
    EXPECT_EQ(plan.steps[2].to, "b");
    EXPECT_EQ(carry_out(plan, {"a", "b", "other"}), expected_folder(pairs, {"other"}));
}

TEST(RenamePlanSteps, AThreeCycleAndAChainInOneBatch)
{
    // a -> b -> c -> a, and a chain 1 -> 2 -> 3 -> 4 that must start at its free end.
    const std::vector<RenamePair> pairs{{"a", "b"}, {"1", "2"}, {"b", "c"}, {"2", "3"}, {"c", "a"}, {"3", "4"}};
    const std::vector<std::string> names{"a", "b", "c", "1", "2", "3"};
    const RenamePlan plan = plan_renames(pairs, names);
    ASSERT_TRUE(plan.runnable());
    // Six renames plus one extra step for the cycle. The chain costs nothing extra because 4 is
    // free: 3 -> 4 frees 3, then 2 -> 3 frees 2.
    EXPECT_EQ(plan.steps.size(), 7u);
    EXPECT_EQ(temporary_steps(plan), 1u);
    EXPECT_EQ(carry_out(plan, names), expected_folder(pairs, {}));
    // The chain's steps are one group, in order from its free end.
    EXPECT_EQ(plan.steps[0].from, "3");
    EXPECT_EQ(plan.steps[1].from, "2");
    EXPECT_EQ(plan.steps[2].from, "1");
    EXPECT_EQ(plan.steps[0].group, plan.steps[2].group);
    // The cycle follows as a group of its own, although its first pair was listed before the
    // chain. Keeping the groups apart is what lets one of them fail without the other.
    EXPECT_NE(plan.steps[3].group, plan.steps[0].group);
}

TEST(RenamePlanSteps, TheTemporaryNameAvoidsTheFolderNames)
{
    // Not a real proof that a collision is avoided (the names are random), but the
    // temporary name is never one the folder holds.
    const RenamePlan plan = plan_renames({{"a", "b"}, {"b", "a"}}, {"a", "b"});
    EXPECT_TRUE(qvl::is_temporary_name(plan.steps[0].to));
    EXPECT_NE(plan.steps[0].to, "a");
}

TEST(RenamePlanSteps, RandomPermutationsEndWithEveryNewName)
{
    // The fixed seed makes a failing round repeatable with the same standard library. std::shuffle
    // may use the generator differently in another one, so the permutations can differ there.
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // Between 1 and 12 entries, so the batch is never empty.
        const std::size_t count = 1 + random() % 12;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(std::string("n").append(std::to_string(i)));
        // New names from the old ones and a few fresh ones, each used once.
        std::vector<std::string> pool = names;
        // With more names in the pool than entries, some old names go unused, which produces
        // chains with a free end besides cycles. For 5 entries the pool has 7 names; for 1 entry
        // there is no fresh name, and n0 can only keep its own.
        for (std::size_t i = 0; i < count / 2; ++i)
            pool.push_back(std::string("fresh").append(std::to_string(i)));
        std::shuffle(pool.begin(), pool.end(), random);
        std::vector<RenamePair> pairs;
        for (std::size_t i = 0; i < count; ++i)
            pairs.push_back({names[i], pool[i]});
        const RenamePlan plan = plan_renames(pairs, names);
        ASSERT_EQ(plan.conflicts, 0u);
        // The shuffle can hand every entry its own name back. As conflicts were ruled out just
        // above, a plan that is not runnable here is one without changes.
        if (!plan.runnable())
            continue;
        ASSERT_EQ(carry_out(plan, names), expected_folder(pairs, {})) << "round " << round;
    }
}

TEST(RenamePlanSteps, ShiftingANumberedSeriesByOneNeedsNoTemporaryName)
{
    // The pairs are listed in the worst order: f1 -> f2 comes first while f2 is still taken, and
    // only f201 is free. The plan must therefore run backwards from f200, which makes a temporary
    // name needless.
    std::vector<RenamePair> pairs;
    std::vector<std::string> names;
    for (int i = 1; i <= 200; ++i) {
        // Built piece by piece: GCC 12 warns falsely on "literal" + std::string here.
        names.push_back(std::string("f").append(std::to_string(i)));
        pairs.push_back({names.back(), std::string("f").append(std::to_string(i + 1))});
    }
    const RenamePlan plan = plan_renames(pairs, names);
    ASSERT_TRUE(plan.runnable());
    EXPECT_EQ(temporary_steps(plan), 0u);
    EXPECT_EQ(plan.steps.front().from, "f200");
    EXPECT_EQ(carry_out(plan, names), expected_folder(pairs, {}));
}

} // namespace
