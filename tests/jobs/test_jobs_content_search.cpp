// Content search: plain text and regular expressions against a small tree that holds a
// binary file, a file without a final line end and non-ASCII words; lines longer than a
// block; invalid expressions; the byte-string finder against a naive search; Stop.

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "jobs/content_pattern.h"
#include "jobs/search_job.h"
#include "jobs/job.h"
#include "temp_dir.h"
#include "wait.h"

using namespace qvl::jobs;

namespace {

using Names = std::set<std::string>;

// The tree every row of the table searches.
void fill_tree(const TempDir& dir)
{
    // The expected names in pattern_cases depend on these exact texts, so a word added here can
    // turn a row that should find nothing into a match.
    dir.file("code.c", "#include <stdio.h>\nint main(void)\n{\n    return 0;\n}\n");
    dir.file("no_final_line_end.txt", "first line\nlast line without end");
    // The literal is split before "e aus" because a \x escape takes in every hex digit that
    // follows, and that e would be read as part of \x9f.
    dir.file("words.txt", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n\xc3\x84RGER im B\xc3\xbcro\n"); // Grüße aus Köln, ÄRGER im Büro
    dir.file("blank_line.txt", "above\n\nbelow\n");
    // The length 8 is needed: built from the bare literal, the string would end at its leading NUL
    // and lose the header.
    dir.file("program.bin", std::string("\0asm\x01\0\0\0", 8) + " needle in a binary\n"); // NUL in any first block
    dir.file("latin1.txt", "caf\xe9 needle\n"); // not UTF-8
    // Has no lines at all, so even "^$" must not find it.
    dir.file("empty.txt", "");
}

// One search and the exact set of file names it must find; an empty set means no file may match.
struct PatternCase {
    const char* label;
    const char* text;
    bool regex;
    bool case_sensitive;
    bool search_binary;
    Names expected;
};

// Lets GoogleTest print a row by its label instead of dumping its raw bytes.
std::ostream& operator<<(std::ostream& out, const PatternCase& c)
{
    return out << c.label;
}

class ContentPatternTable : public ::testing::TestWithParam<std::tuple<PatternCase, std::size_t>> {};

Names found_names(SearchJob& job)
{
    // A set frees the tests from the order in which results arrive, but it also hides a file
    // reported twice.
    Names names;
    for (const auto& result : job.results().take())
        names.insert(result.name);
    return names;
}

TEST_P(ContentPatternTable, FindsTheFilesThatHoldAMatchingLine)
{
    const auto& [c, block_size] = GetParam();
    TempDir dir;
    fill_tree(dir);
    SearchOptions options;
    options.start_folder = dir.str();
    options.contained_text = c.text;
    options.regex = c.regex;
    options.case_sensitive = c.case_sensitive;
    options.search_binary = c.search_binary;
    // With blocks of 3 bytes nearly every line is spread over several reads, so a match is found
    // only if the pieces are joined correctly.
    options.content_block_size = block_size;
    auto job = std::make_shared<SearchJob>(options);
    job->run();
    EXPECT_EQ(found_names(*job), c.expected) << c.label << " '" << c.text << "'";
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().reason;
    // Catches duplicates that the set of names would swallow.
    EXPECT_EQ(job->found_count(), c.expected.size());
}

// Some rows are subtle. In "class_across_lines_then_within" the first alternative could run from
// "above" over the blank line to "below"; that is not allowed, but the file must still be found
// through "below" on its own line. "posix_upper_unicode" needs Ä to count as one uppercase letter,
// since ÄRGER is five characters but six bytes. In "regex_invalid_utf8_file" the dot must not
// match the stray byte 0xe9, while the text after that byte can still match, as the last row
// shows.
const PatternCase pattern_cases[] = {
    // anchors: at each line's start and end, also the last line without a line end
    {"caret", "^#include", true, true, false, {"code.c"}},
    {"caret_not_mid_line", "^main", true, true, false, {}},
    {"dollar_at_end_of_file", "end$", true, true, false, {"no_final_line_end.txt"}},
    {"whole_last_line", "^last line without end$", true, true, false, {"no_final_line_end.txt"}},
    {"whole_middle_line", "^int main\\(void\\)$", true, true, false, {"code.c"}},
    {"empty_line", "^$", true, true, false, {"blank_line.txt"}},
    // classes
    {"digit_class", "\\d;$", true, true, false, {"code.c"}},
    {"bracket_class", "[<>]stdio", true, true, false, {"code.c"}},
    {"posix_upper_unicode", "^[[:upper:]]{5} ", true, true, false, {"words.txt"}},
    {"word_boundary_unicode", "\\bB\xc3\xbcro\\b", true, true, false, {"words.txt"}},
    // alternation
    {"alternation", "stdio|first line", true, true, false, {"code.c", "no_final_line_end.txt"}},
    {"alternation_none", "absent|missing", true, false, false, {}},
    // a match never runs over a line end, as with grep
    {"no_match_across_lines", "main\\(void\\)\\s+\\{", true, true, false, {}},
    {"class_across_lines_then_within", "above[^x]*below|\\bbelow$", true, true, false, {"blank_line.txt"}},
    // case folding: ASCII fast, non-ASCII by Unicode rules, for expressions and plain text
    {"regex_folded_ascii", "INCLUDE", true, false, false, {"code.c"}},
    {"regex_folded_non_ascii", "\xc3\xa4rger", true, false, false, {"words.txt"}},        // ärger
    {"regex_folded_non_ascii_upper", "K\xc3\x96LN", true, false, false, {"words.txt"}},  // KÖLN
    {"regex_case_kept_non_ascii", "\xc3\xa4rger", true, true, false, {}},
    {"text_folded_non_ascii", "\xc3\xa4rger IM", false, false, false, {"words.txt"}},
    {"text_case_kept_non_ascii", "\xc3\xa4rger", false, true, false, {}},
    {"text_folded_ascii", "RETURN 0", false, false, false, {"code.c"}},
    // regex metacharacters in plain text are plain
    {"text_with_metacharacters", "main(void)", false, true, false, {"code.c"}},
    // binary files: skipped unless asked; a file that is not UTF-8 is still text
    {"text_binary_skipped", "needle", false, false, false, {"latin1.txt"}},
    {"text_binary_searched", "needle", false, false, true, {"program.bin", "latin1.txt"}},
    {"regex_binary_searched", "ne+dle in", true, true, true, {"program.bin"}},
    {"regex_invalid_utf8_file", "caf.? needle", true, true, false, {}},
    {"regex_invalid_utf8_file_rest", "\\bneedle$", true, true, false, {"latin1.txt"}},
};

// Every row runs twice, under names such as caret_block262144 and caret_block3. Labels must
// therefore be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ContentPatternTable,
    // Each row with the usual block and with blocks shorter than most lines.
    ::testing::Combine(::testing::ValuesIn(pattern_cases), ::testing::Values(std::size_t{256 * 1024}, std::size_t{3})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_block" + std::to_string(std::get<1>(info.param));
    });

// Positions in the messages count characters from 1, not bytes: in "ä[z-a]" the second end of the
// range is character 5, though it is the sixth byte.
struct InvalidCase {
    const char* text;
    const char* error;
};

class InvalidExpression : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidExpression, IsRefusedWithTheReasonAndTheSearchFindsNothing)
{
    const auto& c = GetParam();
    // The two flags are regex and case_sensitive. A refused expression gives a null pattern, so
    // callers must test it before use.
    const auto compiled = ContentPattern::compile({c.text, true, false});
    EXPECT_EQ(compiled.pattern, nullptr);
    EXPECT_EQ(compiled.error, c.error);

    TempDir dir;
    fill_tree(dir);
    SearchOptions options;
    options.start_folder = dir.str();
    options.contained_text = c.text;
    options.regex = true;
    auto job = std::make_shared<SearchJob>(options);
    job->run();
    EXPECT_TRUE(found_names(*job).empty());
    // One failure for the whole search, not one for each of the seven files in the tree.
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].reason, std::string("Invalid regular expression: ") + c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidExpression,
                         ::testing::Values(InvalidCase{"(unclosed", "missing closing parenthesis at the end"},
                                           InvalidCase{"\xc3\xa4[z-a]", "range out of order in character class at character 5"},
                                           InvalidCase{"a{2,1}", "numbers out of order in {} quantifier at character 6"},
                                           InvalidCase{"\xff", "UTF-8 error: illegal byte (0xfe or 0xff) at character 1"}));

TEST(ContentPatternFind, AgreesWithANaiveSearchOnRandomText)
{
    // A small alphabet with both cases makes many near misses around the rare byte.
    std::mt19937 random(7);
    const std::string alphabet = "abAB_-\n";
    auto text = [&](std::size_t size) {
        std::string s(size, ' ');
        for (auto& c : s)
            c = alphabet[random() % alphabet.size()];
        return s;
    };
    auto fold = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Haystacks are 0 to 39 bytes long and needles 1 to 4, so empty haystacks and needles longer
    // than the haystack occur too, but never an empty needle.
    for (int round = 0; round < 3000; ++round) {
        const std::string haystack = text(random() % 40);
        const std::string needle = text(1 + random() % 4);
        const bool case_sensitive = round % 2 == 0;
        const auto compiled = ContentPattern::compile({needle, false, case_sensitive});
        ASSERT_TRUE(compiled.pattern);
        // The reference folds both strings and uses std::string::find. For needle "aB" in "_Ab" it
        // expects position 1 when case is ignored and npos when it is kept.
        const std::string h = case_sensitive ? haystack : fold(haystack);
        const auto expected = h.find(case_sensitive ? needle : fold(needle));
        const char* found = compiled.pattern->find(haystack.data(), haystack.data() + haystack.size());
        // A null pointer means not found and is mapped to npos, so both results compare as plain
        // offsets of the first match.
        const auto got = found ? static_cast<std::size_t>(found - haystack.data()) : std::string::npos;
        ASSERT_EQ(got, expected) << "needle '" << needle << "' in '" << haystack << "' case " << case_sensitive;
    }
}

TEST(ContentSearchJob, StopEndsASearchOfManyFilesAndKeepsItsCountsTrue)
{
    TempDir dir;
    const std::string line = "some text and a needle\n";
    std::string content;
    for (int i = 0; i < 2000; ++i)
        content += line;
    // Spreads 400 files over 20 folders, so file 25 becomes d5/f25.txt. Each holds 2000 matching
    // lines but must be counted once.
    for (int i = 0; i < 400; ++i)
        dir.file("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt", content);
    SearchOptions options;
    options.start_folder = dir.str();
    options.contained_text = "needle\\s*$";
    options.regex = true;
    auto job = std::make_shared<SearchJob>(options);
    JobRunner runner(job);
    // Waiting for a first result makes sure the cancel reaches a search that has begun to find
    // files.
    ASSERT_TRUE(poll_until([&] { return job->found_count() > 0; }));
    job->cancel();
    // Cancelling only asks the job to stop; the counts are read after the wait, when they no
    // longer change.
    runner.wait();
    EXPECT_TRUE(job->finished());
    // Only an upper bound holds, because the search may have got through any number of files
    // before it noticed the request.
    EXPECT_LE(job->found_count(), 400u);
    EXPECT_EQ(job->results().take().size(), job->found_count());

    // An undisturbed run with the same options shows that all 400 files do match.
    auto whole = std::make_shared<SearchJob>(options);
    whole->run();
    EXPECT_EQ(whole->found_count(), 400u);
    EXPECT_EQ(whole->results().take().size(), 400u);
}

} // namespace
