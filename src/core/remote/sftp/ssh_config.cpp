#include "core/remote/sftp/ssh_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fnmatch.h>

#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"

namespace qvl {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "Keyword value", "Keyword=value" or "Keyword = value"; comments and blank lines give
// an empty keyword.
std::pair<std::string, std::vector<std::string>> split_line(const std::string& line)
{
    std::string text = line.substr(0, line.find('#'));
    std::replace(text.begin(), text.end(), '\t', ' ');
    // The keyword may be followed by "=" instead of (or besides) spaces.
    const auto start = text.find_first_not_of(' ');
    if (start != std::string::npos) {
        const auto keyword_end = text.find_first_of(" =", start);
        const auto separator = keyword_end == std::string::npos ? keyword_end : text.find_first_not_of(' ', keyword_end);
        if (separator != std::string::npos && text[separator] == '=')
            text[separator] = ' ';
    }
    std::istringstream words(text);
    std::string keyword;
    words >> keyword;
    std::vector<std::string> values;
    for (std::string value; words >> value;)
        values.push_back(value);
    return {lower(keyword), values};
}

// OpenSSH's Host rule: some pattern matches and no negated one does.
bool host_matches(const std::vector<std::string>& patterns, const std::string& host)
{
    bool matched = false;
    for (const std::string& pattern : patterns) {
        const bool negated = !pattern.empty() && pattern.front() == '!';
        const std::string glob = lower(negated ? pattern.substr(1) : pattern);
        if (::fnmatch(glob.c_str(), lower(host).c_str(), 0) != 0)
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

void skip_config(const std::string& path, std::string_view why)
{
    print_diagnostic("Ignoring the SSH configuration " + path + ": ", why);
}

// Up to `limit` + 1 bytes of `fd`, so a file that grew past the limit is noticed.
std::error_code read_at_most(int fd, std::size_t limit, std::string& content)
{
    content.assign(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        std::size_t got = 0;
        if (auto error = platform::read_some(fd, content.data() + filled, content.size() - filled, got))
            return error;
        if (got == 0)
            break;
        filled += got;
    }
    content.resize(filled);
    return {};
}

} // namespace

std::optional<std::string> read_ssh_config(const std::string& path)
{
    platform::UniqueFd file;
    platform::FileStatus status;
    if (auto error = platform::open_for_reading(path, false, file, status)) {
        if (error.value() != ENOENT && error.value() != ENOTDIR)
            skip_config(path, errno_text(error.value()));
        return std::nullopt;
    }
    if (status.type != platform::FileType::regular) {
        skip_config(path, "not a regular file");
        return std::nullopt;
    }
    const std::string too_large = "larger than " + std::to_string(max_ssh_config_bytes >> 20) + " MiB";
    if (status.size > max_ssh_config_bytes) {
        skip_config(path, too_large);
        return std::nullopt;
    }
    std::string content;
    if (auto error = read_at_most(file.get(), max_ssh_config_bytes, content)) {
        skip_config(path, errno_text(error.value()));
        return std::nullopt;
    }
    if (content.size() > max_ssh_config_bytes) {
        skip_config(path, too_large);
        return std::nullopt;
    }
    return content;
}

std::string user_ssh_directory()
{
    const std::string home = platform::home_directory();
    return home.empty() ? std::string() : home + "/.ssh";
}

namespace {

// The first value of `keyword` (lower case) that applies to `host`: from the lines
// before any Host or Match, or from a Host block whose patterns match. Blocks opened by
// Match are not evaluated and count as not matching.
std::optional<std::string> first_value(std::string_view config_text, const std::string& host,
                                       std::string_view keyword)
{
    std::istringstream file{std::string(config_text)};
    bool applies = true; // lines before the first Host or Match apply to every host
    for (std::string line; std::getline(file, line);) {
        const auto [found, values] = split_line(line);
        if (found == "host")
            applies = host_matches(values, host);
        else if (found == "match")
            applies = false;
        else if (found == keyword && applies && !values.empty())
            return values.front();
    }
    return std::nullopt;
}

// OpenSSH's %h (the alias) and %% in a HostName; other tokens are left as they stand.
std::string expand_host_tokens(const std::string& value, const std::string& host)
{
    std::string expanded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() && (value[i + 1] == 'h' || value[i + 1] == '%')) {
            expanded += value[i + 1] == 'h' ? host : "%";
            ++i;
        } else {
            expanded += value[i];
        }
    }
    return expanded;
}

} // namespace

bool identities_only(std::string_view config_text, const std::string& host)
{
    const auto value = first_value(config_text, host, "identitiesonly");
    return value && lower(*value) == "yes";
}

bool uses_proxy(std::string_view config_text, const std::string& host)
{
    for (const char* keyword : {"proxycommand", "proxyjump"}) {
        const auto value = first_value(config_text, host, keyword);
        if (value && lower(*value) != "none")
            return true;
    }
    return false;
}

SshHostSettings ssh_host_settings(std::string_view config_text, const std::string& host)
{
    SshHostSettings settings;
    if (auto host_name = first_value(config_text, host, "hostname"))
        settings.host_name = expand_host_tokens(*host_name, host);
    if (auto port = first_value(config_text, host, "port")) {
        const bool digits = !port->empty() && port->size() <= 5
            && std::all_of(port->begin(), port->end(), [](unsigned char c) { return std::isdigit(c); });
        if (digits && std::stol(*port) > 0 && std::stol(*port) <= 65535)
            settings.port = std::stol(*port);
    }
    settings.user = first_value(config_text, host, "user");
    return settings;
}

} // namespace qvl
