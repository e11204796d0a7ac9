#include "core/remote/certificate_store.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "core/platform/atomic_file.h"
#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"

namespace qvl {
namespace {

// The lines of the file. `endpoint` is the text before the first space, whatever
// follows it; `valid` says that the line is a whole entry. Lines that are not are kept
// as they are, so an edit by hand is not lost, but never used.
struct Line {
    std::string endpoint;
    std::string fingerprint;
    std::string text;
    bool valid = false;
};

bool is_upper_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "{host}:{port}": a host, then a port from 1 to 65535 after the last colon.
bool is_endpoint(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long value = std::stol(port);
    return value >= 1 && value <= 65535;
}

// "SHA256:AB:CD:...": 32 bytes in upper-case hex, the form the TLS check compares.
bool is_fingerprint(const std::string& text)
{
    static constexpr std::string_view prefix = "SHA256:";
    constexpr std::size_t bytes = 32;
    if (text.size() != prefix.size() + bytes * 3 - 1 || !text.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        const bool separator = (i - prefix.size()) % 3 == 2;
        if (separator ? text[i] != ':' : !is_upper_hex(text[i]))
            return false;
    }
    return true;
}

// What is wrong with a line that is neither blank nor a comment; empty when nothing.
std::string fault_of(const Line& line)
{
    if (line.fingerprint.empty())
        return "no certificate fingerprint after the server";
    if (!is_endpoint(line.endpoint))
        return "the server is not written as host:port";
    if (!is_fingerprint(line.fingerprint))
        return "the fingerprint is not written as SHA256: and 32 hex bytes";
    return {};
}

// One line for each bad line of a file, once for the whole run: the store is read
// again on every connection.
void report_once(const std::string& path, std::size_t number, const Line& line, const std::string& fault)
{
    static std::mutex guard;
    static std::set<std::tuple<std::string, std::size_t, std::string>> reported;
    {
        const std::lock_guard lock(guard);
        if (!reported.emplace(path, number, line.text).second)
            return;
    }
    print_diagnostic("Ignoring line " + std::to_string(number) + " of " + path + ": " + fault);
}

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
        if (!line.text.empty() && line.text[0] != '#') {
            const auto space = line.text.find(' ');
            line.endpoint = line.text.substr(0, space);
            if (space != std::string::npos)
                line.fingerprint = line.text.substr(space + 1);
            const std::string fault = fault_of(line);
            line.valid = fault.empty();
            if (!line.valid)
                report_once(path, lines.size() + 1, line, fault);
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
        // A line that is not a whole entry must not count as one: a found entry is
        // trusted in place of the certificate's name.
        if (line.valid && line.endpoint == endpoint)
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
