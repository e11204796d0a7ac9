#include "core/remote/sftp/ssh_config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fnmatch.h>
#include <sys/stat.h>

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

} // namespace

std::string user_ssh_directory()
{
    const std::string home = platform::home_directory();
    return home.empty() ? std::string() : home + "/.ssh";
}

void apply_user_ssh_config(ssh_session session, const std::string& ssh_directory)
{
    if (ssh_directory.empty())
        return;
    ssh_options_set(session, SSH_OPTIONS_SSH_DIR, ssh_directory.c_str());
    const std::string config = ssh_directory + "/config";
    struct stat status {};
    if (::stat(config.c_str(), &status) != 0)
        return;
    if (ssh_options_parse_config(session, config.c_str()) != SSH_OK)
        throw std::runtime_error("cannot read " + config + ": " + ssh_get_error(session));
}

bool identities_only(const std::string& config_file, const std::string& host)
{
    std::ifstream file(config_file);
    bool applies = true; // lines before the first Host or Match apply to every host
    for (std::string line; std::getline(file, line);) {
        const auto [keyword, values] = split_line(line);
        if (keyword == "host")
            applies = host_matches(values, host);
        else if (keyword == "match")
            applies = false;
        else if (keyword == "identitiesonly" && applies && !values.empty())
            return lower(values.front()) == "yes";
    }
    return false;
}

} // namespace qvl
