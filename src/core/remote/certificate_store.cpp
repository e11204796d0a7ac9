#include "core/remote/certificate_store.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "core/platform/atomic_file.h"
#include "core/platform/platform.h"

namespace qvl {
namespace {

// The lines of the file, each split at its first space; other lines are kept as
// they are so an edit by hand is not lost.
struct Line {
    std::string endpoint;
    std::string fingerprint;
    std::string text;
};

std::vector<Line> read_lines(const std::string& path)
{
    std::string content;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return {};
    try {
        content = files::read_whole_file(path);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("cannot read the known certificates: ") + failure.what());
    }
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        Line line;
        line.text = content.substr(start, end - start);
        const auto space = line.text.find(' ');
        if (space != std::string::npos && !line.text.empty() && line.text[0] != '#') {
            line.endpoint = line.text.substr(0, space);
            line.fingerprint = line.text.substr(space + 1);
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

CertificateStore::CertificateStore(std::string path)
    : path_(std::move(path))
{
}

std::optional<std::string> CertificateStore::find(const std::string& endpoint) const
{
    if (path_.empty())
        return std::nullopt;
    for (const Line& line : read_lines(path_)) {
        if (line.endpoint == endpoint)
            return line.fingerprint;
    }
    return std::nullopt;
}

void CertificateStore::remember(const std::string& endpoint, const std::string& fingerprint) const
{
    if (path_.empty())
        throw std::runtime_error("there is no home folder to keep the accepted certificate in");
    std::string content;
    for (const Line& line : read_lines(path_)) {
        if (line.endpoint != endpoint)
            content += line.text + '\n';
    }
    content += endpoint + ' ' + fingerprint + '\n';
    try {
        const auto parent = std::filesystem::path(path_).parent_path();
        if (!parent.empty() && !std::filesystem::exists(parent)) {
            std::filesystem::create_directories(parent);
            ::chmod(parent.c_str(), 0700);
        }
        files::replace_file_atomically(path_, content, 0600);
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot record the accepted certificate in " + path_ + ": " + failure.what());
    }
}

std::string default_certificate_store_path()
{
    const std::string home = platform::home_directory();
    return home.empty() ? std::string() : home + "/.qvl/known_certificates";
}

} // namespace qvl
