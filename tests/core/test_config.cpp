/*
 * Checks a settings store against real files in a temporary home folder, and the JSON reader that
 * turns text into documents. Most tests write a settings file first, build a store on that home,
 * then compare what it holds in memory, what it printed and which bytes are on disk. The order
 * matters because the file is loaded while the store is being constructed, and each set call
 * attempts a save at once. Failures are provoked with damaged text, permissions, links and a file
 * size limit. The last tests call the truth rule and the reader directly, without a store.
 */
#include "core/config/qvl_config.h"
#include "core/config/strict_json.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Replaces every occurrence, scanning from left to right. The text to look for must not be empty,
// since an empty one is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not expanded again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the action with standard output redirected by GoogleTest and returns what was written.
// GoogleTest allows one capture at a time, so calls must not be nested.
std::string stdout_of(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// The effective user id is the one that counts for file permissions. Tests that rely on permission
// bits skip when this is true, and the test that gives a file away with chown skips when it is
// false.
bool running_as_root()
{
    return ::geteuid() == 0;
}

// The defaults file as the store must write it; @HOME@ stands for the home path.
const std::string defaults_file_template = R"({
  "version": "1.0.0",
  "theme": "default",
  "show_hidden_files": false,
  "dual_pane": true,
  "auto_refresh": true,
  "refresh_interval": 5,
  "last_directories": {
    "left": "@HOME@",
    "right": "@HOME@"
  },
  "window": {
    "width": 1200,
    "height": 800,
    "maximized": false
  }
})";

// GoogleTest builds a fresh fixture for each test, so every test, and every parameter of the
// derived suites, starts with its own home and no settings folder.
class ConfigTest : public testing::Test {
protected:
    TempDir home;

    fs::path settings_dir() const { return home / ".qvl"; }
    fs::path settings_file() const { return home / ".qvl/config.json"; }
    // Call this before building the store under test, because a store reads the file during
    // construction and would otherwise start from the defaults.
    void write_settings(const std::string& content) const { home.file(".qvl/config.json", content); }

    // The home path goes in as it is, so the result matches a saved file only while that path
    // needs no JSON escaping. The test with the non-ASCII home substitutes an escaped path itself.
    std::string defaults_file() const { return replace_all(defaults_file_template, "@HOME@", home.str()); }
    SettingsValue json(const std::string& text) const
    {
        return SettingsValue::parse(replace_all(text, "@HOME@", home.str()));
    }

    // Lists the whole folder, so a comparison with it also exposes temporary files or copies that
    // a save left behind. Directory iteration has no defined order, hence the sort.
    std::vector<std::string> settings_folder_names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(settings_dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Builds a store and returns what it printed while loading.
    std::string construct(std::optional<QVLConfig>& config) const
    {
        // The optional lets the caller keep the store after the capture has ended; emplace
        // constructs it in place, inside the captured action.
        return stdout_of([&] { config.emplace(home.path()); });
    }
};

// --- Construction and the defaults file --------------------------------------------------

TEST_F(ConfigTest, FirstStartCreatesTheFolderButNoFile)
{
    std::optional<QVLConfig> config;
    EXPECT_EQ(construct(config), "");

    EXPECT_EQ(config->config_dir, home.path() / ".qvl");
    EXPECT_EQ(config->config_file, home.path() / ".qvl" / "config.json");
    EXPECT_EQ(config->connections_file, home.path() / ".qvl" / "connections.json");
    EXPECT_TRUE(fs::is_directory(settings_dir()));
    // Construction makes the folder but must not save the defaults; the file first appears with a
    // call to set.
    EXPECT_TRUE(settings_folder_names().empty());
    EXPECT_EQ(config->get("window.width", 1200), 1200);
    // Dumps are compared instead of values, so the order of the members is checked along with
    // their content.
    EXPECT_EQ(config->config.dump(), config->default_config.dump());
    EXPECT_EQ(config->default_config.dump(), json(defaults_file_template).dump());
}

TEST_F(ConfigTest, DefaultConstructorUsesTheHomeVariable)
{
    const char* saved = std::getenv("HOME");
    // The value is copied because the pointer from getenv may no longer be valid after setenv. The
    // null check keeps an unset variable apart from an empty one, so that either state can be
    // restored below.
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", home.str().c_str(), 1);
    std::optional<QVLConfig> config;
    // HOME needs to point at the temporary folder just for this construction. It is put back
    // before the expectations run, so the rest of the process sees the old value.
    config.emplace();
    if (saved)
        ::setenv("HOME", previous.c_str(), 1);
    else
        ::unsetenv("HOME");

    EXPECT_EQ(config->config_dir, home.path() / ".qvl");
    EXPECT_EQ(config->get("last_directories.left"), home.str());
}

TEST_F(ConfigTest, ExistingFolderIsAccepted)
{
    home.dir(".qvl");
    std::optional<QVLConfig> config;
    EXPECT_EQ(construct(config), "");
    EXPECT_TRUE(settings_folder_names().empty());
}

TEST_F(ConfigTest, ConstructionFailsWhenTheFolderCannotBeMade)
{
    // A plain file occupies the folder's name, so the directory cannot be created. The error has
    // to mention that path, and the file must keep its content.
    home.file(".qvl", "not a folder");
    try {
        QVLConfig config(home.path());
        FAIL() << "construction succeeded over a file named .qvl";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(".qvl"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_file(home / ".qvl"), "not a folder");

    // No parents are created for a home that does not exist.
    EXPECT_ANY_THROW(QVLConfig(home / "missing/home"));
    EXPECT_FALSE(fs::exists(home / "missing"));
    EXPECT_ANY_THROW(QVLConfig(fs::path()));
}

TEST_F(ConfigTest, FirstSetWritesTheDefaultsWithThatChange)
{
    QVLConfig config(home.path());
    // 5 is already the default, so the file must equal the plain defaults. This also shows that
    // set saves even when the value does not change.
    config.set("refresh_interval", 5);
    const std::string written = read_file(settings_file());
    EXPECT_EQ(written, defaults_file());
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 16); // 17 lines, no final line end

    config.set("show_hidden_files", true);
    EXPECT_EQ(read_file(settings_file()),
              replace_all(defaults_file(), R"("show_hidden_files": false)", R"("show_hidden_files": true)"));
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, NonAsciiHomeIsWrittenEscaped)
{
    const fs::path unusual = home.dir("h\xC3\xB6m\xC3\xA9");
    QVLConfig config(unusual);
    // Setting the version to its default value triggers a save without altering the document, so
    // the two home paths are the only difference from the plain template.
    config.set("version", "1.0.0");
    const std::string escaped = home.str() + R"(/h\u00f6m\u00e9)";
    EXPECT_EQ(read_file(unusual / ".qvl/config.json"), replace_all(defaults_file_template, "@HOME@", escaped));

    // Reading back must turn the escapes into the original UTF-8 bytes, or the stored directories
    // would no longer name the real folder.
    QVLConfig reloaded(unusual);
    EXPECT_EQ(reloaded.get("last_directories.right"), unusual.string());
}

// --- Escapes ------------------------------------------------------------------------------

struct EscapeCase {
    std::string name;
    // The raw UTF-8 bytes handed to set and expected back from a reload.
    std::string value;
    // The expected text between the quotes in the file, with its escapes spelled out.
    std::string written;
};

// ConfigTest already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class ConfigEscapeTest : public ConfigTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(ConfigEscapeTest, WrittenAsciiOnlyAndReadBackEqual)
{
    const EscapeCase& c = GetParam();
    {
        QVLConfig config(home.path());
        config.set("value", c.value);
    }
    const std::string written = read_file(settings_file());
    // A key unknown to the defaults is appended at the end, so its line must be followed directly
    // by the closing brace of the document.
    EXPECT_NE(written.find("\n  \"value\": \"" + c.written + "\"\n}"), std::string::npos) << written;
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass the
    // comparison; the cast prevents that.
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));

    std::optional<QVLConfig> reloaded;
    EXPECT_EQ(construct(reloaded), "");
    EXPECT_EQ(reloaded->get("value"), c.value);
}

// Characters beyond U+FFFF need two escapes: for U+1F600, subtracting 0x10000 leaves 0xF600, whose
// upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00. The literal for the
// delete character is split because \x7Fb would be read as one longer hex escape. The control
// characters are given with an explicit length of 4, since the string would otherwise end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Escapes, ConfigEscapeTest,
    testing::Values(
        EscapeCase{"non_ascii_path", "/home/zo\xC3\xAB/\xE6\x96\x87\xE4\xBB\xB6", R"(/home/zo\u00eb/\u6587\u4ef6)"},
        EscapeCase{"delete_character", "a\x7F" "b", R"(a\u007fb)"},
        EscapeCase{"beyond_bmp_as_surrogate_pair", "\xF0\x9F\x98\x80 \xF0\x9F\x93\x81", R"(\ud83d\ude00 \ud83d\udcc1)"},
        EscapeCase{"variation_selector", "\xE2\x9C\x82\xEF\xB8\x8F", R"(\u2702\ufe0f)"},
        EscapeCase{"solidus_unescaped", "/usr/local/bin", "/usr/local/bin"},
        EscapeCase{"short_escapes", "\"\\\b\f\n\r\t", R"(\"\\\b\f\n\r\t)"},
        EscapeCase{"other_controls", std::string("\x01\x1F\0x", 4), R"(\u0001\u001f\u0000x)"},
        EscapeCase{"windows_path", R"(C:\Users\me)", R"(C:\\Users\\me)"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST_F(ConfigTest, NonAsciiKeyIsEscaped)
{
    QVLConfig config(home.path());
    // Keys must follow the same ASCII-only rule as values.
    config.set("zo\xC3\xAB", 1);
    EXPECT_NE(read_file(settings_file()).find(R"(  "zo\u00eb": 1)"), std::string::npos);
}

// --- Loading and the one-level merge ------------------------------------------------------

struct MergeCase {
    std::string name;
    std::string file;
    std::string merged; // @HOME@ stands for the home path
};

// Each case gives a file and the complete document expected in memory, defaults included. Both
// sides are compared as dumps, so a member in the wrong place fails as well.
class ConfigMergeTest : public ConfigTest, public testing::WithParamInterface<MergeCase> {};

TEST_P(ConfigMergeTest, FileIsLaidOverTheDefaults)
{
    const MergeCase& c = GetParam();
    write_settings(c.file);
    std::optional<QVLConfig> config;
    EXPECT_EQ(construct(config), "");
    EXPECT_EQ(config->config.dump(), json(c.merged).dump());
    // Loading again must start from the defaults and the file once more and give the same result
    // as the construction did.
    EXPECT_EQ(config->load_config().dump(), json(c.merged).dump());
    EXPECT_EQ(read_file(settings_file()), c.file); // loading never writes
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

// The default members between the theme and the window, in their fixed order. The home placeholder
// is filled in later, when the test parses the expected document.
const std::string default_tail = R"("show_hidden_files": false, "dual_pane": true, "auto_refresh": true,
    "refresh_interval": 5, "last_directories": {"left": "@HOME@", "right": "@HOME@"})";
// Kept apart from the other defaults so that a case can put its own window value in the same
// place.
const std::string default_window = R"("window": {"width": 1200, "height": 800, "maximized": false})";

// The merge goes one level deep. A key known to the defaults keeps its default place and takes the
// file's value whole, and other keys follow in file order. In the case with zeta first, version
// becomes 0.9 but stays at the front, and zeta, alpha and a.b come after the window. A window
// holding just width and extra therefore loses the default height and maximized.
INSTANTIATE_TEST_SUITE_P(
    Merge, ConfigMergeTest,
    testing::Values(
        MergeCase{"empty_object", "{}", R"({"version": "1.0.0", "theme": "default", )" + default_tail + ", " + default_window + "}"},
        MergeCase{"only_theme", R"({"theme": "dark"})",
                  R"({"version": "1.0.0", "theme": "dark", )" + default_tail + ", " + default_window + "}"},
        MergeCase{"extra_keys_after_defaults_in_file_order",
                  R"({"zeta": 1, "version": "0.9", "alpha": {"k": [1, 2]}, "a.b": null})",
                  R"({"version": "0.9", "theme": "default", )" + default_tail + ", " + default_window
                      + R"(, "zeta": 1, "alpha": {"k": [1, 2]}, "a.b": null})"},
        MergeCase{"nested_map_replaces_default_map_whole", R"({"window": {"width": 1000, "extra": true}})",
                  R"({"version": "1.0.0", "theme": "default", )" + default_tail
                      + R"(, "window": {"width": 1000, "extra": true}})"},
        MergeCase{"value_of_another_kind", R"({"window": 5, "theme": ["a", 0.25, null]})",
                  R"({"version": "1.0.0", "theme": ["a", 0.25, null], )" + default_tail + R"(, "window": 5})"},
        MergeCase{"white_space_around_the_document", " \t\r\n{\"theme\": \"x\"}\n\r\n \t",
                  R"({"version": "1.0.0", "theme": "x", )" + default_tail + ", " + default_window + "}"}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST_F(ConfigTest, ExtraKeysAreWrittenBackAfterTheDefaults)
{
    // The extra keys cover what a rewrite could disturb: their order, the fraction 0.1, an empty
    // map and list that must stay on one line, and a key containing a dot that must not turn into
    // nested maps.
    write_settings(R"({"zeta": 1, "theme": "dark", "alpha": [1, 2], "ratio": 0.1, "empty": {}, "list": [], "x.y": 2})");
    QVLConfig config(home.path());
    EXPECT_EQ(config.get("zeta"), 1);
    config.set("window.width", 1300);
    EXPECT_EQ(read_file(settings_file()), replace_all(R"({
  "version": "1.0.0",
  "theme": "dark",
  "show_hidden_files": false,
  "dual_pane": true,
  "auto_refresh": true,
  "refresh_interval": 5,
  "last_directories": {
    "left": "@HOME@",
    "right": "@HOME@"
  },
  "window": {
    "width": 1300,
    "height": 800,
    "maximized": false
  },
  "zeta": 1,
  "alpha": [
    1,
    2
  ],
  "ratio": 0.1,
  "empty": {},
  "list": [],
  "x.y": 2
})", "@HOME@", home.str()));
}

TEST_F(ConfigTest, NestedMapFromTheFileLacksDefaultMembers)
{
    write_settings(R"({"window": {"width": 1000}})");
    QVLConfig config(home.path());
    EXPECT_EQ(config.get("window.height", 800), 800);
    // The default for maximized is false, so a null here proves that get does not consult the
    // defaults for a member missing from the file's own map.
    EXPECT_EQ(config.get("window.maximized"), nullptr);
    EXPECT_EQ(config.get("window.width", 1200), 1000);

    // The new member goes to the end of the map from the file. The other default members must not
    // reappear with it.
    config.set("window.height", 700);
    const std::string written = read_file(settings_file());
    EXPECT_NE(written.find("  \"window\": {\n    \"width\": 1000,\n    \"height\": 700\n  }\n}"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("maximized"), std::string::npos);
}

// --- get and set --------------------------------------------------------------------------

TEST_F(ConfigTest, GetWalksDottedKeysAndFallsBackOnlyWhenMissing)
{
    // Covers values that are present but empty or false, a member whose name is empty, a number
    // where a map is expected, and a key with a dot in its name.
    write_settings(R"({"a": {"b": null, "": {"c": 1}}, "f": false, "z": 0, "e": "", "window": 5, "x.y": 3})");
    QVLConfig config(home.path());
    struct Case {
        const char* key;
        SettingsValue fallback;
        SettingsValue expected;
    };
    // A key is split at its dots and followed one map at a time. For a..c the steps are a, the
    // member with the empty name, then c, which gives 1. x.y looks for y inside x, so the member
    // literally named x.y is not found and 9 comes back. a.b exists and holds null, so null wins
    // over 7, while a.b.c tries to step into that null and yields the fallback 4.
    const std::vector<Case> cases = {
        {"a.b", 7, nullptr},
        {"f", true, false},
        {"z", 1, 0},
        {"e", "fallback", ""},
        {"a..c", 9, 1},
        {"a", nullptr, SettingsValue::parse(R"({"b": null, "": {"c": 1}})")},
        {"window.width", 1200, 1200},
        {"x.y", 9, 9},
        {"Window.width", 1200, 1200},
        {"a.b.c", 4, 4},
        {"missing", nullptr, nullptr},
        {"", "none", "none"},
        {"theme.", "none", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config.get(c.key, c.fallback), c.expected) << c.key;
    EXPECT_EQ(config.get("missing"), nullptr);
}

TEST_F(ConfigTest, SetCreatesMissingMapsAtTheEndAndKeepsPlaces)
{
    QVLConfig config(home.path());
    // Two maps are created on the way, a and b inside it, and the new top-level member goes behind
    // the window. The next two calls change existing members, which must stay where they are.
    config.set("a.b.c", 1);
    config.set("theme", "dark");
    config.set("window.maximized", true);
    EXPECT_EQ(config.config.dump(),
              json(R"({"version": "1.0.0", "theme": "dark", )" + default_tail
                   + R"(, "window": {"width": 1200, "height": 800, "maximized": true}, "a": {"b": {"c": 1}}})")
                  .dump());
    EXPECT_EQ(SettingsValue::parse(read_file(settings_file())).dump(), config.config.dump());
    EXPECT_EQ(config.get("a.b.c"), 1);
}

TEST_F(ConfigTest, SetThroughAValueThatIsNotAMapReplacesIt)
{
    write_settings(R"({"window": 5, "theme": "dark"})");
    QVLConfig config(home.path());
    // Replacing a value that is not a map is not an error, so nothing may be printed. For
    // theme.name.x the text dark gives way to a map, and a second map is made inside it.
    EXPECT_EQ(stdout_of([&] {
                  config.set("window.width", 1300);
                  config.set("theme.name.x", "y");
              }),
              "");
    EXPECT_EQ(config.get("window.width"), 1300);
    EXPECT_EQ(config.config["window"].dump(), R"({"width":1300})");
    EXPECT_EQ(config.config["theme"].dump(), R"({"name":{"x":"y"}})");
    const std::string written = read_file(settings_file());
    EXPECT_NE(written.find("  \"theme\": {\n    \"name\": {\n      \"x\": \"y\"\n    }\n  },"), std::string::npos)
        << written;
    EXPECT_NE(written.find("  \"window\": {\n    \"width\": 1300\n  }\n}"), std::string::npos) << written;
}

TEST_F(ConfigTest, SetKeepsTheStoredValueExactly)
{
    QVLConfig config(home.path());
    // An empty key addresses a member with an empty name, not the document itself. A stored null
    // counts as present, so the fallback 5 below must not be returned.
    config.set("", 1);
    config.set("n", nullptr);
    config.set("list", SettingsValue::array({1, "a"}));
    EXPECT_EQ(config.get(""), 1);
    EXPECT_EQ(config.get("n", 5), nullptr);
    QVLConfig reloaded(home.path());
    EXPECT_EQ(reloaded.config.dump(), config.config.dump());
}

// --- Bad input: one diagnostic, the defaults, the file untouched --------------------------

struct BadInputCase {
    std::string name;
    std::string file;
};

// GoogleTest picks this up when it describes a parameter. The name suffices, as some of the file
// texts hold 100000 levels of brackets.
void PrintTo(const BadInputCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each input must lead to the same outcome: one printed line, the defaults in memory and the file
// left byte for byte as it was.
class ConfigBadInputTest : public ConfigTest, public testing::WithParamInterface<BadInputCase> {};

TEST_P(ConfigBadInputTest, GivesOneDiagnosticAndTheDefaults)
{
    const BadInputCase& c = GetParam();
    write_settings(c.file);
    std::optional<QVLConfig> config;
    const std::string printed = construct(config);
    EXPECT_TRUE(printed.starts_with("Error loading config: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));
    // The output must be longer than the bare prefix and line end, so an empty reason does not
    // pass.
    EXPECT_GT(printed.size(), std::string("Error loading config: \n").size());
    EXPECT_EQ(config->config.dump(), config->default_config.dump());
    EXPECT_EQ(read_file(settings_file()), c.file);
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

// Puts all openers before all closers with nothing between them: a depth of 2 with square brackets
// gives [[]].
std::string nested(std::size_t depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Besides syntax errors, the cases include documents that are valid JSON but not a map at the top
// level, text that is not valid UTF-8, and 1e400, which exceeds the range of a double. Texts with
// a NUL are built with an explicit length because a plain literal would be cut off there. The
// deeply nested ones must end in a diagnostic, not in an exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ConfigBadInputTest,
    testing::Values(
        BadInputCase{"empty_file", ""},
        BadInputCase{"only_white_space", " \n\t"},
        BadInputCase{"byte_order_mark_before_object", "\xEF\xBB\xBF{\"theme\": \"dark\"}"},
        BadInputCase{"byte_order_mark_alone", "\xEF\xBB\xBF"},
        BadInputCase{"truncated", R"({"theme": "da)"},
        BadInputCase{"truncated_after_member", R"({"theme": "dark",)"},
        BadInputCase{"trailing_text", R"({"theme": "dark"} x)"},
        BadInputCase{"second_document", "{}\n{}"},
        BadInputCase{"top_level_number", "42"},
        BadInputCase{"top_level_true", "true"},
        BadInputCase{"top_level_false", "false"},
        BadInputCase{"top_level_null", "null"},
        BadInputCase{"top_level_text", R"("theme")"},
        BadInputCase{"top_level_empty_text", R"("")"},
        BadInputCase{"top_level_empty_array", "[]"},
        BadInputCase{"top_level_array_of_pairs", R"([["theme", "dark"]])"},
        BadInputCase{"invalid_utf8_in_text", "{\"theme\": \"\xFF\"}"},
        BadInputCase{"overlong_utf8", "{\"theme\": \"\xC0\xAF\"}"},
        BadInputCase{"utf8_encoded_surrogate", "{\"theme\": \"\xED\xA0\x80\"}"},
        BadInputCase{"truncated_utf8", "{\"theme\": \"\xE6\x96\"}"},
        BadInputCase{"latin1_outside_text", "{\"theme\": 1}\xE9"},
        BadInputCase{"lone_surrogate_escape", R"({"theme": "\ud800"})"},
        BadInputCase{"comment", "// settings\n{}"},
        BadInputCase{"single_quotes", "{'theme': 'dark'}"},
        BadInputCase{"trailing_comma", R"({"theme": "dark",})"},
        BadInputCase{"not_a_number", R"({"ratio": NaN})"},
        BadInputCase{"number_out_of_range", R"({"ratio": 1e400})"},
        BadInputCase{"raw_control_character", "{\"theme\": \"a\tb\"}"},
        BadInputCase{"nul_byte_after_document", std::string("{}\0", 3)},
        BadInputCase{"nul_byte_before_trailing_text", std::string("{}\0 x", 4)},
        BadInputCase{"nul_byte_inside_document", std::string("{\"a\":\0 1}", 9)},
        BadInputCase{"deep_unclosed_arrays", std::string(100000, '[')},
        BadInputCase{"deep_closed_arrays", "{\"a\": " + nested(100000, "[", "]") + "}"},
        BadInputCase{"deep_objects", nested(100000, "{\"a\":", "}")}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

TEST_F(ConfigTest, ModerateNestingIsAccepted)
{
    // The 200 lists sit inside the top-level map, so the store's depth limit has to allow at least
    // 201 levels.
    write_settings("{\"deep\": " + nested(200, "[", "]") + "}");
    std::optional<QVLConfig> config;
    EXPECT_EQ(construct(config), "");
    EXPECT_TRUE(config->get("deep").is_array());
}

TEST_F(ConfigTest, FirstSetAfterABadFileReplacesIt)
{
    write_settings("{broken");
    QVLConfig config(home.path());
    // The store fell back to the defaults, and the theme is set to its default value, so the saved
    // file must equal the defaults exactly.
    config.set("theme", "default");
    EXPECT_EQ(read_file(settings_file()), defaults_file());
}

TEST_F(ConfigTest, FileThatDidNotParseIsKeptBesideBeforeTheFirstSave)
{
    // Whatever the damage (a half-written edit, a list where a map belongs), the user's
    // text survives the save that replaces it, and a newer damaged file replaces the
    // copy of an older one.
    const fs::path damaged = home / ".qvl/config.json.damaged";
    // A copy from earlier damage is already there, so the first pass shows that it is overwritten
    // and not kept under another name.
    home.file(".qvl/config.json.damaged", "older damage");
    // The first text breaks off in the middle of the map; the second is well-formed JSON of the
    // wrong kind. The second pass writes its damage over the file repaired by the first, so a copy
    // must be replaced again.
    for (const std::string& text : {std::string("{\"theme\": \"dark\",\n"), std::string("[\"theme\"]")}) {
        write_settings(text);
        // The mode is set before the store loads the file, so the copy made by the later save has
        // a private original to match.
        fs::permissions(settings_file(), fs::perms(0600));
        std::optional<QVLConfig> config;
        construct(config);

        const std::string printed = stdout_of([&] { config->set("theme", "light"); });
        EXPECT_EQ(printed, "Settings file " + settings_file().string() + " could not be read; kept it as "
                               + damaged.string() + "\n");
        EXPECT_EQ(read_file(damaged), text);
        EXPECT_EQ(fs::status(damaged).permissions(), fs::perms(0600)) << "the copy is as private as the file";
        EXPECT_EQ(QVLConfig(home.path()).get("theme"), "light");

        // Once replaced, the file parses: later saves keep nothing more and say nothing.
        EXPECT_EQ(stdout_of([&] { config->set("theme", "dark"); }), "");
        EXPECT_EQ(read_file(damaged), text);
        EXPECT_EQ(settings_folder_names(), (std::vector<std::string>{"config.json", "config.json.damaged"}));
    }
}

TEST_F(ConfigTest, SoundOrMissingFileIsNotKept)
{
    // The first pass has no settings file and the second has one that parses. Neither counts as
    // damaged, so set prints nothing and leaves no copy beside the file.
    for (const bool exists : {false, true}) {
        fs::remove(settings_file());
        if (exists)
            write_settings(R"({"theme": "dark"})");
        QVLConfig config(home.path());
        EXPECT_EQ(stdout_of([&] { config.set("theme", "light"); }), "");
        EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
    }
}

// --- Saving failures ----------------------------------------------------------------------

TEST_F(ConfigTest, FolderNamedConfigJsonFailsLoadAndSave)
{
    // A directory at the file's path can be neither read as settings nor replaced by a file, so
    // both loading and saving must report an error.
    home.dir(".qvl/config.json");
    std::optional<QVLConfig> config;
    const std::string loaded = construct(config);
    EXPECT_TRUE(loaded.starts_with("Error loading config: ")) << loaded;
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), '\n'), 1);
    EXPECT_EQ(config->config.dump(), config->default_config.dump());

    const std::string saved = stdout_of([&] { config->set("theme", "dark"); });
    EXPECT_TRUE(saved.starts_with("Error saving config: ")) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1);
    // A failed save does not undo the change in memory. The tests below count on the same rule.
    EXPECT_EQ(config->get("theme"), "dark");
    EXPECT_TRUE(fs::is_directory(settings_file()));
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, ReadOnlyFileIsNotReplaced)
{
    if (running_as_root())
        GTEST_SKIP() << "permission bits do not stop root; the interrupted-write test covers failed saves";
    write_settings(R"({"theme": "dark"})");
    // Renaming a new file over this one would need write permission on the folder alone, so the
    // file's own mode has to be respected for the save to fail.
    fs::permissions(settings_file(), fs::perms::owner_read);
    QVLConfig config(home.path());

    const std::string printed = stdout_of([&] { config.set("window.width", 1300); });
    EXPECT_TRUE(printed.starts_with("Error saving config: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_file(settings_file()), R"({"theme": "dark"})");
    EXPECT_EQ(config.get("window.width"), 1300);
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});

    // The change reaches the file with the next save that succeeds.
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
    // A save writes the whole document held in memory, so the width from the failed attempt
    // reaches the file together with this height.
    config.set("window.height", 700);
    QVLConfig reloaded(home.path());
    EXPECT_EQ(reloaded.get("window.width"), 1300);
    EXPECT_EQ(reloaded.get("window.height"), 700);
    EXPECT_EQ(reloaded.get("theme"), "dark");
}

TEST_F(ConfigTest, ReadOnlyFolderLeavesTheOldFileAndNoTemporary)
{
    if (running_as_root())
        GTEST_SKIP() << "permission bits do not stop root; the interrupted-write test covers failed saves";
    write_settings(R"({"theme": "dark"})");
    QVLConfig config(home.path());
    // Without write permission on the folder no entry can be created or replaced in it. The
    // execute bit stays so that the file inside can still be reached.
    fs::permissions(settings_dir(), fs::perms::owner_read | fs::perms::owner_exec);

    const std::string printed = stdout_of([&] { config.set("theme", "light"); });
    // The permissions come back right after the attempt, since deleting the folder's content later
    // needs write access.
    fs::permissions(settings_dir(), fs::perms::owner_all);
    EXPECT_TRUE(printed.starts_with("Error saving config: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_file(settings_file()), R"({"theme": "dark"})");
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

// A file size limit makes the write of the new file fail halfway, as a full disk would;
// unlike permission bits it also holds for root.
TEST_F(ConfigTest, InterruptedWriteLeavesTheOldFileWholeAndNoTemporary)
{
    const std::string old_content = R"({"theme": "dark", "notes": "kept by hand"})";
    write_settings(old_content);
    QVLConfig config(home.path());

    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // Just the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    rlimit small_limit = saved_limit;
    small_limit.rlim_cur = 2048; // room for the captured diagnostic, not for the settings
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, so it must be ignored before the limit takes
    // effect.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    // The notes alone take 8192 bytes, four times the limit of 2048, so the new file cannot be
    // completed.
    const std::string printed = stdout_of([&] { config.set("notes", std::string(8192, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_TRUE(printed.starts_with("Error saving config: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_file(settings_file()), old_content);
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(config.get("notes"), std::string(8192, 'x'));

    // With the limit lifted, this save must also carry the long notes that stayed in memory after
    // the failed one.
    config.set("theme", "light");
    QVLConfig reloaded(home.path());
    EXPECT_EQ(reloaded.get("notes"), std::string(8192, 'x'));
    EXPECT_EQ(reloaded.get("theme"), "light");
}

TEST_F(ConfigTest, SettingsFolderIsNeverRecreated)
{
    QVLConfig config(home.path());
    // This removal is not recursive; it works because construction leaves the folder empty.
    fs::remove(settings_dir());
    const std::string printed = stdout_of([&] { config.set("theme", "dark"); });
    EXPECT_TRUE(printed.starts_with("Error saving config: ")) << printed;
    EXPECT_FALSE(fs::exists(settings_dir()));
    EXPECT_EQ(config.get("theme"), "dark");

    // With the folder gone there is no file: the defaults, silently.
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(config.load_config().dump(), config.default_config.dump()); }), "");
}

TEST_F(ConfigTest, TextThatIsNotUtf8IsSavedWithReplacementCharacters)
{
    QVLConfig config(home.path());
    const std::string printed = stdout_of([&] {
        // The byte 0xFF cannot occur in UTF-8. The save must still succeed, since one odd
        // directory name would otherwise block every later change from being stored.
        config.set("last_directories.left", "/tmp/\xFF");
        config.set("theme", "dark");
    });
    EXPECT_EQ(printed, "");
    // The replacement happens in the written text alone; memory keeps the original byte. After a
    // reload the path holds U+FFFD, which is EF BF BD in UTF-8 and appears in the file as an ASCII
    // escape.
    EXPECT_EQ(config.get("last_directories.left"), "/tmp/\xFF");
    const QVLConfig reloaded(home.path());
    EXPECT_EQ(reloaded.get("theme"), "dark");
    EXPECT_EQ(reloaded.get("last_directories.left"), "/tmp/\xEF\xBF\xBD");
    EXPECT_NE(read_file(settings_file()).find("/tmp/\\ufffd"), std::string::npos);
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

// --- Saving details -----------------------------------------------------------------------

TEST_F(ConfigTest, SaveKeepsTheFilePermissions)
{
    write_settings("{}");
    // A newly created file would commonly be readable by others, so a save that writes a new file
    // has to carry over the mode of the old one.
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
    QVLConfig config(home.path());
    config.set("theme", "dark");
    EXPECT_EQ(fs::status(settings_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigTest, LinkedSettingsFileStaysALink)
{
    home.file("dotfiles/qvl.json", R"({"theme": "dark"})");
    home.dir(".qvl");
    // Replacing the link's own path would leave a plain file here and the linked target out of
    // date, so the save has to go through to the target.
    fs::create_symlink(home / "dotfiles/qvl.json", settings_file());
    QVLConfig config(home.path());
    EXPECT_EQ(config.get("theme"), "dark");

    config.set("window.width", 1300);
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(QVLConfig(home.path()).get("window.width"), 1300);
    EXPECT_EQ(settings_folder_names(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, LinkToAnotherUsersFileIsNotTakenOver)
{
    if (!running_as_root())
        GTEST_SKIP() << "only root can make a file that belongs to another user";
    constexpr uid_t other_user = 65534;
    const fs::path target = home.file("elsewhere/qvl.json", R"({"theme": "dark"})");
    // Root may write to or replace a file whoever owns it, so permissions do not stop this save;
    // the store has to compare owners itself. The owner is checked again afterwards because a
    // replacement file would belong to root.
    ASSERT_EQ(::chown(target.c_str(), other_user, other_user), 0);
    home.dir(".qvl");
    fs::create_symlink(target, settings_file());
    QVLConfig config(home.path());

    const std::string printed = stdout_of([&] { config.set("theme", "light"); });
    EXPECT_TRUE(printed.starts_with("Error saving config: ")) << printed;
    EXPECT_NE(printed.find("belongs to another user"), std::string::npos) << printed;
    // The struct keyword is needed because a function of the same name hides the type.
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, other_user);
    EXPECT_EQ(read_file(target), R"({"theme": "dark"})");
}

// --- Truthiness ---------------------------------------------------------------------------

TEST(IsTruthy, FollowsTheFlagRules)
{
    // Zero of each number kind, empty text, empty containers and null count as false. What a text
    // or container holds does not matter: the text false and a list holding a single 0 are not
    // empty, so they count as true.
    const std::vector<std::pair<SettingsValue, bool>> cases = {
        {false, false},
        {nullptr, false},
        {0, false},
        {0u, false},
        {0.0, false},
        {-0.0, false},
        {"", false},
        {SettingsValue::array(), false},
        {SettingsValue::object(), false},
        {true, true},
        {1, true},
        {-1, true},
        {0.5, true},
        {"false", true},
        {"0", true},
        {SettingsValue::array({0}), true},
        {SettingsValue::object({{"a", false}}), true},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(is_truthy(value), expected) << value.dump();
}

// --- The strict reader both stores use ---------------------------------------------------

struct StrictCase {
    const char* name;
    std::string text;
    // How many lists and maps may be open at once; 0 still admits a single plain value.
    int max_depth;
    std::string outcome; // the document as dumped, or the start of the error's description
};

TEST(StrictJson, RefusesWhatIsNotOneDocumentWithinTheDepthAndKeepsMemberOrder)
{
    // Builds valid documents of an exact depth, so the limit can be tested at 3 and at one level
    // more.
    const auto nesting = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The innermost map holds the value 1, which keeps the text valid at any depth from 1 up.
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += R"({"a":)";
        return text + "1" + std::string(depth, '}');
    };
    // A repeated key keeps its first place but takes the last value, so a stays ahead of b. Four
    // open lists followed by stray text must report the depth, since that limit is passed before
    // the stray text is reached. The NUL is reported at offset 2, directly after the two braces,
    // and the stray x in the fourth column.
    const std::vector<StrictCase> cases{
        {"object_in_file_order", R"({"b": 1, "a": [true, null, "x"]})", 4, R"({"b":1,"a":[true,null,"x"]})"},
        {"repeated_key_keeps_first_place_last_value", R"({"a": 1, "b": 2, "a": {"c": 3}})", 4,
         R"({"a":{"c":3},"b":2})"},
        {"scalar_document", " 42 ", 0, "42"},
        {"arrays_at_the_limit", nesting(3), 3, "[[[]]]"},
        {"arrays_over_the_limit", nesting(4), 3, "JSON nested deeper than 3 levels"},
        {"objects_at_the_limit", objects(3), 3, R"({"a":{"a":{"a":1}}})"},
        {"objects_over_the_limit", objects(4), 3, "JSON nested deeper than 3 levels"},
        {"depth_error_before_a_later_syntax_error", nesting(4) + " x", 3, "JSON nested deeper than 3 levels"},
        {"byte_order_mark", "\xEF\xBB\xBF{}", 4,
         "the file begins with a UTF-8 byte-order mark, which is not valid JSON"},
        {"nul_byte", std::string("{}\0 x", 4), 4, "NUL byte at offset 2, which is not valid JSON"},
        {"trailing_text", "{} x", 4, "[json.exception.parse_error.101] parse error at line 1, column 4"},
        {"second_document", "[] []", 4, "[json.exception.parse_error.101] parse error at line 1, column 4"},
        {"empty", "", 4, "[json.exception.parse_error.101] parse error at line 1, column 1"},
        {"number_out_of_range", "[1e400]", 4, "[json.exception.out_of_range.406] number overflow"},
    };
    for (const StrictCase& c : cases) {
        std::string outcome;
        try {
            outcome = qvl::config::parse_strict_json(c.text, c.max_depth).dump();
        } catch (const std::exception& error) {
            // Errors and documents end up in the same string, so one comparison serves both kinds
            // of case.
            outcome = error.what();
        }
        // Comparing the beginning is enough for the errors, whose wording from the JSON library
        // continues after the position.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.name << ": " << outcome;
    }
}

TEST(StrictJson, ALongFlatListIsReadWhole)
{
    std::string text = "[";
    for (int i = 0; i < 20000; ++i)
        text += std::string(i == 0 ? "" : ",") + R"({"name": "a@b", "port": 21})";
    text += "]";
    // The list and one of its maps make two levels, exactly the limit. Closing a map has to lower
    // the count again, or the second entry would already be taken for a third level.
    const auto document = qvl::config::parse_strict_json(text, 2);
    ASSERT_EQ(document.size(), 20000u);
    EXPECT_EQ(document.back().dump(), R"({"name":"a@b","port":21})");
}

} // namespace
