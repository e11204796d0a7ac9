#pragma once
// Message digests through OpenSSL's EVP interface (hardware-accelerated where the CPU
// allows): the algorithms the checksum commands offer, and a file hasher.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qvl::jobs {

enum class HashAlgorithm { md5, sha1, sha256, sha512, blake2b_512 };

struct HashAlgorithmInfo {
    HashAlgorithm algorithm;
    std::string_view label;         // shown to the user: "SHA-256"
    std::string_view openssl_name;  // EVP_MD_fetch name: "SHA256"
    std::string_view tag;           // the name in tagged (BSD) lines: "SHA256"
    std::string_view file_suffix;   // ".sha256"
    std::size_t hex_length;
};

// In the order the user is offered them.
const std::array<HashAlgorithmInfo, 5>& hash_algorithms();
const HashAlgorithmInfo& hash_info(HashAlgorithm algorithm);
// The algorithm a checksum file's name implies (".md5", "SHA256SUMS", ".b2", ...).
std::optional<HashAlgorithm> algorithm_for_file_name(std::string_view name);
std::optional<HashAlgorithm> algorithm_for_tag(std::string_view tag);

// One reusable digest context for one algorithm.
class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm); // throws std::runtime_error when unavailable
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void reset();
    void update(const void* data, std::size_t size);
    std::string hex_digest(); // ends the current message; reset() before the next

    // Hashes the file at `path` (links followed). Reads in large blocks and calls
    // `progress` with each block's size. Returns the hex digest, or nothing with `error`
    // set (or with `error` empty when `cancel` stopped it). `known_size`, from a status
    // the caller has just read, saves a status call and the final empty read per file,
    // which is most of the cost of hashing many small files.
    std::optional<std::string> hash_file(const std::string& path, const std::atomic<bool>* cancel,
                                         const std::function<void(std::size_t)>& progress, std::string& error,
                                         std::optional<std::uint64_t> known_size = std::nullopt);
    // The same for `name` relative to the open folder `dir_fd`.
    std::optional<std::string> hash_file_at(int dir_fd, const std::string& name, const std::atomic<bool>* cancel,
                                            const std::function<void(std::size_t)>& progress, std::string& error,
                                            std::optional<std::uint64_t> known_size = std::nullopt);

private:
    // Hashes the file just opened as `fd`, or reports `open_error`.
    std::optional<std::string> hash_open_file(std::error_code open_error, int fd, const std::atomic<bool>* cancel,
                                              const std::function<void(std::size_t)>& progress, std::string& error,
                                              std::optional<std::uint64_t> known_size);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hex digest of a byte string.
std::string hash_hex(HashAlgorithm algorithm, std::string_view data);

} // namespace qvl::jobs
