#include "jobs/hashing.h"

#include <cerrno>
#include <stdexcept>

#include <openssl/evp.h>

#include "jobs/job.h"
#include "core/platform/platform.h"

namespace qvl::jobs {
namespace {

constexpr std::size_t read_block = 1024 * 1024;

struct MdFree {
    void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

const std::array<HashAlgorithmInfo, 5>& hash_algorithms()
{
    static const std::array<HashAlgorithmInfo, 5> table{{
        {HashAlgorithm::md5, "MD5", "MD5", "MD5", ".md5", 32},
        {HashAlgorithm::sha1, "SHA-1", "SHA1", "SHA1", ".sha1", 40},
        {HashAlgorithm::sha256, "SHA-256", "SHA256", "SHA256", ".sha256", 64},
        {HashAlgorithm::sha512, "SHA-512", "SHA512", "SHA512", ".sha512", 128},
        {HashAlgorithm::blake2b_512, "BLAKE2b-512", "BLAKE2B-512", "BLAKE2b", ".b2", 128},
    }};
    return table;
}

const HashAlgorithmInfo& hash_info(HashAlgorithm algorithm)
{
    for (const auto& info : hash_algorithms())
        if (info.algorithm == algorithm)
            return info;
    throw std::invalid_argument("unknown hash algorithm");
}

std::optional<HashAlgorithm> algorithm_for_file_name(std::string_view name)
{
    const std::string base = lower(platform::final_component(name));
    struct Hint {
        std::string_view text;
        HashAlgorithm algorithm;
    };
    // Longer names first, so "sha512" is not taken for "sha5..." prefixes of others.
    static constexpr Hint hints[] = {
        {"sha512", HashAlgorithm::sha512}, {"sha256", HashAlgorithm::sha256}, {"sha1", HashAlgorithm::sha1},
        {"md5", HashAlgorithm::md5},       {"b2", HashAlgorithm::blake2b_512}, {"blake2", HashAlgorithm::blake2b_512},
    };
    const auto dot = base.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view suffix = std::string_view(base).substr(dot + 1);
        for (const auto& hint : hints)
            if (suffix == hint.text || suffix == std::string(hint.text) + "sum" || suffix == std::string(hint.text) + "sums")
                return hint.algorithm;
    }
    // Release files such as "SHA256SUMS" or "md5sum.txt".
    for (const auto& hint : hints)
        if (base.starts_with(std::string(hint.text) + "sum"))
            return hint.algorithm;
    return std::nullopt;
}

std::optional<HashAlgorithm> algorithm_for_tag(std::string_view tag)
{
    for (const auto& info : hash_algorithms())
        if (tag == info.tag)
            return info.algorithm;
    if (tag == "BLAKE2b-512")
        return HashAlgorithm::blake2b_512;
    return std::nullopt;
}

struct Hasher::Impl {
    std::unique_ptr<EVP_MD, MdFree> md;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
    std::unique_ptr<unsigned char[]> buffer;
};

Hasher::Hasher(HashAlgorithm algorithm)
    : impl_(std::make_unique<Impl>())
{
    const std::string name(hash_info(algorithm).openssl_name);
    impl_->md.reset(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    impl_->ctx.reset(EVP_MD_CTX_new());
    if (!impl_->md || !impl_->ctx)
        throw std::runtime_error("The digest " + name + " is not available");
    reset();
}

Hasher::~Hasher() = default;

void Hasher::reset()
{
    if (EVP_DigestInit_ex2(impl_->ctx.get(), impl_->md.get(), nullptr) != 1)
        throw std::runtime_error("Cannot start the digest");
}

void Hasher::update(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1)
        throw std::runtime_error("Cannot update the digest");
}

std::string Hasher::hex_digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), digest, &length) != 1)
        throw std::runtime_error("Cannot finish the digest");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    return out;
}

std::optional<std::string> Hasher::hash_file(const std::string& path, const std::atomic<bool>* cancel,
                                             const std::function<void(std::size_t)>& progress, std::string& error,
                                             std::optional<std::uint64_t> known_size)
{
    platform::UniqueFd fd;
    const auto opened = platform::open_for_reading(path, false, fd);
    return hash_open_file(opened, fd.get(), cancel, progress, error, known_size);
}

std::optional<std::string> Hasher::hash_file_at(int dir_fd, const std::string& name, const std::atomic<bool>* cancel,
                                                const std::function<void(std::size_t)>& progress, std::string& error,
                                                std::optional<std::uint64_t> known_size)
{
    platform::UniqueFd fd;
    const auto opened = platform::open_for_reading_at(dir_fd, name, fd);
    return hash_open_file(opened, fd.get(), cancel, progress, error, known_size);
}

std::optional<std::string> Hasher::hash_open_file(std::error_code open_error, int fd,
                                                  const std::atomic<bool>* cancel,
                                                  const std::function<void(std::size_t)>& progress,
                                                  std::string& error, std::optional<std::uint64_t> known_size)
{
    // The open did not block on a pipe put in the file's place; without a known size,
    // the status below refuses it.
    error.clear();
    if (open_error) {
        error = errno_text(open_error.value());
        return std::nullopt;
    }
    if (!known_size) {
        platform::FileStatus st;
        if (const auto status_error = platform::file_status(fd, st)) {
            error = errno_text(status_error.value());
            return std::nullopt;
        }
        if (st.type == platform::FileType::directory) {
            error = errno_text(EISDIR);
            return std::nullopt;
        }
        if (st.type != platform::FileType::regular) {
            // A pipe or device could block or never end.
            error = "Not a regular file";
            return std::nullopt;
        }
        known_size = st.size;
    }
    if (*known_size >= read_block)
        platform::advise_sequential(fd);
    if (!impl_->buffer)
        impl_->buffer = std::make_unique<unsigned char[]>(read_block);
    reset();
    std::uint64_t total = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        std::size_t n = 0;
        if (const auto read_error = platform::read_some(fd, impl_->buffer.get(), read_block, n)) {
            error = errno_text(read_error.value());
            return std::nullopt;
        }
        if (n == 0)
            break;
        update(impl_->buffer.get(), n);
        total += n;
        if (progress)
            progress(n);
        // A short read that reaches the known size is the end of a regular file.
        if (n < read_block && total >= *known_size)
            break;
    }
    return hex_digest();
}

std::string hash_hex(HashAlgorithm algorithm, std::string_view data)
{
    Hasher hasher(algorithm);
    hasher.update(data.data(), data.size());
    return hasher.hex_digest();
}

} // namespace qvl::jobs
