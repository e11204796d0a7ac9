#pragma once
// The hashes an FTP server computes itself: which ones it offers (FEAT's HASH line and
// the XSHA256/XSHA1/XMD5 commands) and what its replies say. A transfer compares the
// server's hash of a file, or of a range of it, with its own instead of reading the
// bytes back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::ftp {

enum class HashAlgorithm { sha256, sha1, md5 };

// "SHA-256", "SHA-1", "MD5": the names the HASH command uses.
std::string_view hash_name(HashAlgorithm algorithm);
// "XSHA256", "XSHA1", "XMD5": the command that hashes with `algorithm`.
std::string_view x_command_name(HashAlgorithm algorithm);
// Hex digits in a digest of `algorithm`.
std::size_t hash_hex_length(HashAlgorithm algorithm);

// What FEAT says about hashes, gathered line by line.
struct ServerHashes {
    std::vector<HashAlgorithm> hash_command; // HASH offers these (others left out)
    std::vector<HashAlgorithm> x_commands;   // XSHA256, XSHA1, XMD5
    // Adds one FEAT feature line (" HASH SHA-256*;SHA-1;MD5", " XSHA256").
    void add_feature_line(std::string_view line);
    // The strongest hash the server offers, and whether HASH (true) or an X command gives it.
    struct Choice {
        HashAlgorithm algorithm;
        bool hash_command;
    };
    std::optional<Choice> strongest() const;
};

// A digest from a reply: lower-case hex of the expected length.
struct ServerHash {
    HashAlgorithm algorithm;
    std::string hex;
    // The range the server hashed, as "start-end" in its reply, when it names one.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
};

// "213 SHA-256 0-49 169c...e9dd file name": the HASH command's reply.
std::optional<ServerHash> parse_hash_reply(std::string_view reply);
// Whether the range a HASH reply names is `length` bytes from `offset`. RANG names the
// last byte of the range, and so do most replies ("0-49" for 50 bytes); some name the
// end just past it ("0-50"), which is taken as the same range.
bool hash_range_matches(std::pair<std::int64_t, std::int64_t> named, std::uint64_t offset, std::uint64_t length);
// "213 169c...e9dd" (a file name may follow): an XSHA256/XSHA1/XMD5 reply.
std::optional<ServerHash> parse_x_hash_reply(std::string_view reply, HashAlgorithm algorithm);

} // namespace qvl::ftp
