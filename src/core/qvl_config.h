#pragma once
// QVLConfig: the program's settings, a nested ordered JSON map kept in memory and
// mirrored in ~/.qvl/config.json, rewritten whole after every change.

#include <filesystem>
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

    SettingsValue load_config() const;
    void save_config() const;
    SettingsValue get(std::string_view key, const SettingsValue& default_value = nullptr) const;
    void set(std::string_view key, SettingsValue value);

    std::filesystem::path config_dir;
    std::filesystem::path config_file;
    std::filesystem::path connections_file;
    SettingsValue default_config;
    SettingsValue config;
};
