#include "core/remote/ftp/ftp_hash.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qvl::ftp {
namespace {

struct Known {
    HashAlgorithm algorithm;
    std::string_view hash_name;
    std::string_view x_command;
    std::size_t hex_length;
};
constexpr std::array<Known, 3> known{{
    {HashAlgorithm::sha256, "SHA-256", "XSHA256", 64},
    {HashAlgorithm::sha1, "SHA-1", "XSHA1", 40},
    {HashAlgorithm::md5, "MD5", "XMD5", 32},
}};

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The next space-separated word of `text`, taken off it.
std::string_view next_word(std::string_view& text)
{
    text = trimmed(text);
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::optional<std::string> digest_hex(std::string_view word, HashAlgorithm algorithm)
{
    if (word.size() != hash_hex_length(algorithm))
        return std::nullopt;
    std::string hex;
    for (const char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

// A reply that reports success: "213" and a space.
bool strip_success_code(std::string_view& reply)
{
    reply = trimmed(reply);
    if (reply.substr(0, 4) != "213 ")
        return false;
    reply.remove_prefix(4);
    return true;
}

std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string_view hash_name(HashAlgorithm algorithm)
{
    for (const Known& entry : known) {
        if (entry.algorithm == algorithm)
            return entry.hash_name;
    }
    return {};
}

std::string_view x_command_name(HashAlgorithm algorithm)
{
    for (const Known& entry : known) {
        if (entry.algorithm == algorithm)
            return entry.x_command;
    }
    return {};
}

bool hash_range_matches(std::pair<std::int64_t, std::int64_t> named, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || named.first < 0 || static_cast<std::uint64_t>(named.first) != offset)
        return false;
    const std::uint64_t end = static_cast<std::uint64_t>(named.second);
    return end == offset + length - 1 || end == offset + length;
}

std::size_t hash_hex_length(HashAlgorithm algorithm)
{
    for (const Known& entry : known) {
        if (entry.algorithm == algorithm)
            return entry.hex_length;
    }
    return 0;
}

void ServerHashes::add_feature_line(std::string_view line)
{
    std::string_view rest = line;
    const std::string feature = upper(next_word(rest));
    if (feature == "HASH") {
        // "SHA-256*;SHA-1;MD5": the star marks the one selected now; all are offered.
        std::string_view list = trimmed(rest);
        while (!list.empty()) {
            const std::size_t end = std::min(list.find(';'), list.size());
            std::string name = upper(list.substr(0, end));
            list.remove_prefix(std::min(end + 1, list.size()));
            if (!name.empty() && name.back() == '*')
                name.pop_back();
            for (const Known& entry : known) {
                if (entry.hash_name == name
                    && std::find(hash_command.begin(), hash_command.end(), entry.algorithm) == hash_command.end())
                    hash_command.push_back(entry.algorithm);
            }
        }
        return;
    }
    for (const Known& entry : known) {
        if (entry.x_command == feature
            && std::find(x_commands.begin(), x_commands.end(), entry.algorithm) == x_commands.end())
            x_commands.push_back(entry.algorithm);
    }
}

std::optional<ServerHashes::Choice> ServerHashes::strongest() const
{
    // Known is ordered strongest first; HASH is preferred for the same algorithm since
    // it can also hash a range.
    for (const Known& entry : known) {
        if (std::find(hash_command.begin(), hash_command.end(), entry.algorithm) != hash_command.end())
            return Choice{entry.algorithm, true};
        if (std::find(x_commands.begin(), x_commands.end(), entry.algorithm) != x_commands.end())
            return Choice{entry.algorithm, false};
    }
    return std::nullopt;
}

std::optional<ServerHash> parse_hash_reply(std::string_view reply)
{
    if (!strip_success_code(reply))
        return std::nullopt;
    const std::string name = upper(next_word(reply));
    const auto algorithm = std::find_if(known.begin(), known.end(),
                                        [&](const Known& entry) { return entry.hash_name == name; });
    if (algorithm == known.end())
        return std::nullopt;
    const std::string_view range = next_word(reply);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto start = number(range.substr(0, dash));
    const auto end = number(range.substr(dash + 1));
    if (!start || !end || *end < *start)
        return std::nullopt;
    const auto hex = digest_hex(next_word(reply), algorithm->algorithm);
    if (!hex)
        return std::nullopt;
    return ServerHash{algorithm->algorithm, *hex, std::pair{*start, *end}};
}

std::optional<ServerHash> parse_x_hash_reply(std::string_view reply, HashAlgorithm algorithm)
{
    if (!strip_success_code(reply))
        return std::nullopt;
    const auto hex = digest_hex(next_word(reply), algorithm);
    if (!hex)
        return std::nullopt;
    return ServerHash{algorithm, *hex, std::nullopt};
}

} // namespace qvl::ftp
