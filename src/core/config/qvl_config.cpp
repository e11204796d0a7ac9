#include "core/config/qvl_config.h"

#include "core/config/strict_json.h"
#include "core/platform/atomic_file.h"
#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Deeper documents are refused: copying and writing a settings value recurse once per
// level, and a hand-made file of a few hundred kilobytes of '[' would exhaust the stack.
constexpr int max_nesting_depth = 512;

using qvl::files::read_whole_file;
using qvl::files::replace_file_atomically;

using qvl::print_diagnostic;

std::vector<std::string> split_key(std::string_view key)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) {
            parts.emplace_back(key.substr(start));
            return parts;
        }
        parts.emplace_back(key.substr(start, dot - start));
        start = dot + 1;
    }
}

// One JSON document that must be an object.
SettingsValue parse_settings(const std::string& text)
{
    SettingsValue document = qvl::config::parse_strict_json(text, max_nesting_depth);
    if (!document.is_object())
        throw std::runtime_error(std::string("expected a JSON object at the top level, found ")
                                 + document.type_name());
    return document;
}

std::string settings_text(const SettingsValue& settings)
{
    // Two-space indent, ASCII only: nlohmann escapes U+007F and everything above in
    // lower-case \u form (surrogate pairs beyond U+FFFF) and leaves the solidus alone.
    // Text that is not valid UTF-8 (a folder name in another encoding, say) cannot be
    // written as JSON; its invalid bytes are written as U+FFFD so that one such value
    // does not keep every later save of the other settings from succeeding.
    return settings.dump(2, ' ', true, SettingsValue::error_handler_t::replace);
}

bool parses_as_settings(const std::string& text)
{
    try {
        parse_settings(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Before a save replaces a file that does not parse, its text goes to "{file}.damaged",
// replacing the copy of an earlier damage, with the file's own permissions. A file that
// cannot be read is no one's lost edit and is left to the save; the same damage kept
// already (a save that failed after keeping it) is not kept or reported again.
void keep_damaged_file(const fs::path& file)
{
    std::string text;
    try {
        text = read_whole_file(file);
    } catch (const std::exception&) {
        return;
    }
    if (parses_as_settings(text))
        return;
    const fs::path kept = fs::path(file.string() + ".damaged");
    try {
        if (read_whole_file(kept) == text)
            return;
    } catch (const std::exception&) {
        // No earlier copy, or one that cannot be read: it is replaced.
    }
    struct stat info {};
    const mode_t mode = ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
    replace_file_atomically(kept, text, mode);
    print_diagnostic("Settings file " + file.string() + " could not be read; kept it as " + kept.string());
}

fs::path user_home()
{
    const std::string home = qvl::platform::home_directory();
    if (home.empty())
        throw std::runtime_error("cannot find the home directory");
    return home;
}

} // namespace

bool show_hidden_files(const QVLConfig& config)
{
    return is_truthy(config.get("show_hidden_files", false));
}

int transfer_connections(const QVLConfig& config)
{
    const SettingsValue value = config.get("transfers.connections", default_transfer_connections);
    if (!value.is_number_integer())
        return default_transfer_connections;
    // A hand-edited huge number must not overflow: the queue clamps what it gets.
    const auto number = value.get<long long>();
    return static_cast<int>(std::clamp<long long>(number, -1, 1000));
}

void set_transfer_connections(QVLConfig& config, int connections)
{
    config.set("transfers.connections", connections);
}

std::string editor_command(const QVLConfig& config)
{
    const SettingsValue value = config.get("editor_command", "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

void set_editor_command(QVLConfig& config, const std::string& command)
{
    config.set("editor_command", command);
}

bool ask_before_trash(const QVLConfig& config)
{
    return is_truthy(config.get("trash.ask_first", false));
}

void set_ask_before_trash(QVLConfig& config, bool ask)
{
    config.set("trash.ask_first", ask);
}

bool is_truthy(const SettingsValue& value)
{
    switch (value.type()) {
    case SettingsValue::value_t::null:
    case SettingsValue::value_t::discarded:
        return false;
    case SettingsValue::value_t::boolean:
        return value.get<bool>();
    case SettingsValue::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case SettingsValue::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case SettingsValue::value_t::number_float:
        return value.get<double>() != 0.0;
    case SettingsValue::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case SettingsValue::value_t::array:
    case SettingsValue::value_t::object:
    case SettingsValue::value_t::binary:
        return !value.empty();
    }
    return true;
}

QVLConfig::QVLConfig() : QVLConfig(user_home()) {}

QVLConfig::QVLConfig(const fs::path& home)
{
    if (home.empty())
        throw std::runtime_error("cannot find the home directory");
    config_dir = home / ".qvl";
    config_file = config_dir / "config.json";
    connections_file = config_dir / "connections.json";

    // One folder only, no parents; an existing folder is fine, anything else throws.
    fs::create_directory(config_dir);

    const std::string home_text = home.string();
    default_config = {
        {"version", "1.0.0"},
        {"theme", "default"},
        {"show_hidden_files", false},
        {"dual_pane", true},
        {"auto_refresh", true},
        {"refresh_interval", 5},
        {"last_directories", {{"left", home_text}, {"right", home_text}}},
        {"window", {{"width", 1200}, {"height", 800}, {"maximized", false}}},
    };
    config = load_config();
}

SettingsValue QVLConfig::load_config() const
{
    std::error_code ignored;
    if (fs::status(config_file, ignored).type() == fs::file_type::not_found)
        return default_config;
    try {
        SettingsValue file = parse_settings(read_whole_file(config_file));
        // One level deep: a nested map in the file replaces the default map whole.
        SettingsValue merged = default_config;
        for (auto it = file.begin(); it != file.end(); ++it)
            merged[it.key()] = std::move(it.value());
        return merged;
    } catch (const std::exception& error) {
        print_diagnostic("Error loading config: ", error.what());
        return default_config;
    }
}

void QVLConfig::save_config() const
{
    try {
        // The user's text survives the save that replaces a damaged file.
        keep_damaged_file(config_file);
        replace_file_atomically(config_file, settings_text(config));
    } catch (const std::exception& error) {
        print_diagnostic("Error saving config: ", error.what());
    }
}

SettingsValue QVLConfig::get(std::string_view key, const SettingsValue& default_value) const
{
    const SettingsValue* current = &config;
    for (const std::string& part : split_key(key)) {
        if (!current->is_object())
            return default_value;
        const auto member = current->find(part);
        if (member == current->end())
            return default_value;
        current = &*member;
    }
    return *current;
}

void QVLConfig::set(std::string_view key, SettingsValue value)
{
    // Missing maps are appended; a value in the way that is not a map (only a
    // hand-edited file holds one) gives way to a new map, so that the change is kept.
    const auto as_map = [](SettingsValue& node) -> SettingsValue& {
        if (!node.is_object())
            node = SettingsValue::object();
        return node;
    };
    const std::vector<std::string> parts = split_key(key);
    SettingsValue* current = &config;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        current = &as_map(*current)[parts[i]];
    as_map(*current)[parts.back()] = std::move(value);
    save_config();
}
