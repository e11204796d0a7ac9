#pragma once
// QVLConfig: the program's settings, a nested ordered JSON map kept in memory and
// mirrored in ~/.qvl/config.json, rewritten whole after every change.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using SettingsValue = nlohmann::ordered_json;

// Truthiness of a settings value as the program reads flags: false, null, zero,
// empty text, empty list and empty map are false; everything else is true.
bool is_truthy(const SettingsValue& value);

class QVLConfig {
public:
    // Uses the user's home directory. Throws when the settings folder cannot be created.
    QVLConfig();
    // Same, with an explicit home directory (tests).
    explicit QVLConfig(const std::filesystem::path& home);

    // The file laid over the defaults, or the defaults with one diagnostic line when the
    // file cannot be read or is not a JSON object. Never writes the file.
    SettingsValue load_config() const;
    // Replaces config.json atomically with `config`; a failure prints one diagnostic line.
    // A file there that does not parse is first kept as config.json.damaged (one line
    // says so), so that a hand edit gone wrong is not lost.
    void save_config() const;
    // The value at a dotted key, or `default_value` where a member is missing or the
    // walk meets a value that is not a map.
    SettingsValue get(std::string_view key, const SettingsValue& default_value = nullptr) const;
    // Stores `value` at a dotted key, making missing maps on the way (and replacing a
    // value in the way that is not a map), then saves. Never throws.
    void set(std::string_view key, SettingsValue value);

    std::filesystem::path config_dir;
    std::filesystem::path config_file;
    std::filesystem::path connections_file;
    SettingsValue default_config;
    SettingsValue config;
};

// The `show_hidden_files` setting: whether names beginning with "." are listed.
bool show_hidden_files(const QVLConfig& config);

// The `transfers.connections` setting: how many connections the transfer queue opens to
// one server. Not among the defaults written to the file; unset, or not a whole number,
// it is `default_transfer_connections`. The queue keeps it within its own bounds.
inline constexpr int default_transfer_connections = 3;
int transfer_connections(const QVLConfig& config);
void set_transfer_connections(QVLConfig& config, int connections);

// The `editor_command` setting: the program (with its arguments) that Edit opens a file
// in, the file's path added as the last argument; empty or unset, the application the
// desktop associates with the file. Not among the defaults written to the file.
std::string editor_command(const QVLConfig& config);
void set_editor_command(QVLConfig& config, const std::string& command);

// The `trash.ask_first` setting: whether moving to the Trash asks first (off by default).
bool ask_before_trash(const QVLConfig& config);
void set_ask_before_trash(QVLConfig& config, bool ask);
