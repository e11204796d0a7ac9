// The FTP session's server digests: what FEAT offered (HASH, XSHA256, XSHA1, XMD5)
// and the commands that ask for a file's digest, or a range's.
#include "core/remote/ftp/ftp_session.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace qvl {
namespace {

constexpr ftp::HashAlgorithm strongest_first[] = {ftp::HashAlgorithm::sha256, ftp::HashAlgorithm::sha1,
                                                  ftp::HashAlgorithm::md5};

bool offers(const std::vector<ftp::HashAlgorithm>& offered, ftp::HashAlgorithm algorithm)
{
    return std::find(offered.begin(), offered.end(), algorithm) != offered.end();
}

} // namespace

std::vector<std::string> FtpSession::digest_algorithms()
{
    std::vector<std::string> names;
    for (const auto algorithm : strongest_first) {
        if (offers(hashes_.hash_command, algorithm) || offers(hashes_.x_commands, algorithm))
            names.emplace_back(ftp::hash_name(algorithm));
    }
    return names;
}

std::optional<RemoteDigest> FtpSession::digest(const std::string& remote_path, const std::string& algorithm,
                                               std::optional<ByteRange> range)
{
    check_usable(remote_path);
    const std::string what = "cannot get the server's digest of " + remote_path;
    std::optional<ftp::HashAlgorithm> wanted;
    for (const auto candidate : strongest_first) {
        if (ftp::hash_name(candidate) == algorithm)
            wanted = candidate;
    }
    if (!wanted || (range && range->length == 0))
        return std::nullopt;
    // Ranges name their last byte (RANG and the X commands' offsets alike).
    const std::string first = range ? std::to_string(range->offset) : std::string();
    const std::string last = range ? std::to_string(range->offset + range->length - 1) : std::string();
    std::vector<std::string> replies;
    if (offers(hashes_.hash_command, *wanted)) {
        const bool answered = range ? query({"OPTS HASH " + algorithm, "RANG " + first + " " + last, "HASH " + remote_path},
                                            what, replies)
                                    : query({"OPTS HASH " + algorithm, "HASH " + remote_path}, what, replies);
        if (!answered)
            return std::nullopt;
        for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
            const auto hash = ftp::parse_hash_reply(*reply);
            if (!hash)
                continue;
            if (hash->algorithm != *wanted || !hash->range)
                return std::nullopt;
            // A digest of other bytes than those asked for is no answer.
            if (range && !ftp::hash_range_matches(*hash->range, range->offset, range->length))
                return std::nullopt;
            if (!range && hash->range->first != 0)
                return std::nullopt;
            return RemoteDigest{algorithm, hash->hex};
        }
        return std::nullopt;
    }
    if (!offers(hashes_.x_commands, *wanted))
        return std::nullopt;
    const std::string command = std::string(ftp::x_command_name(*wanted)) + " " + remote_path
        + (range ? " " + first + " " + last : std::string());
    if (!query({command}, what, replies))
        return std::nullopt;
    for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
        if (const auto hash = ftp::parse_x_hash_reply(*reply, *wanted))
            return RemoteDigest{algorithm, hash->hex};
    }
    return std::nullopt;
}

bool FtpSession::query(std::initializer_list<std::string> commands, const std::string& what,
                       std::vector<std::string>& replies)
{
    for (const auto& command : commands) {
        if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw std::runtime_error(what + ": the command contains a line break or NUL character");
    }
    const CurlSlistPtr list = command_list(commands);
    reset_options();
    curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, list.get());
    replies.clear();
    replies_ = &replies;
    const CURLcode result = run(base_url_ + "/");
    replies_ = nullptr;
    reset_options();
    if (result == CURLE_OK)
        return true;
    // The server said no (no such file, not for this file, a range it will not take);
    // the connection is fine.
    if (result == CURLE_QUOTE_ERROR && !broken_ && !aborted_)
        return false;
    fail(result, what);
}

} // namespace qvl
