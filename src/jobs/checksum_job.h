#pragma once
// ChecksumJob hashes files and folders (recursively) into coreutils-format lines;
// VerifyJob checks the files that a checksum file lists, like `sha256sum -c`.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/hashing.h"
#include "jobs/job.h"

namespace qvl::jobs {

struct ChecksumOptions {
    std::string base_folder;          // line names are relative to it where possible
    std::vector<std::string> sources; // files and folders, native paths
    HashAlgorithm algorithm = HashAlgorithm::sha256;
};

struct ChecksumEntry {
    std::string name; // as written in the line
    std::string hex;
};

class ChecksumJob : public Job {
public:
    explicit ChecksumJob(ChecksumOptions options);

    const ChecksumOptions& options() const { return options_; }
    std::vector<ChecksumEntry> entries() const;
    // The lines of the entries hashed so far, in the order of the sources (folders sorted).
    std::string output_text() const;

protected:
    void execute() override;

private:
    static constexpr std::size_t no_folder = static_cast<std::size_t>(-1);
    struct Pending {
        std::size_t folder; // index into the folder list, or no_folder: `file` is a path
        std::string file;   // the name in that folder
        std::string name;   // as the line shows it
        std::uint64_t size;
    };
    void collect(const std::string& path, const std::string& name, std::vector<Pending>& files,
                 std::vector<std::string>& folders);

    ChecksumOptions options_;
    mutable std::mutex entries_mutex_;
    std::vector<ChecksumEntry> entries_;
};

enum class VerifyStatus { ok, failed, missing, unreadable };

struct VerifyEntry {
    std::string name;
    VerifyStatus status;
    std::string detail; // the error for an unreadable file
};

struct VerifySummary {
    std::size_t ok = 0;
    std::size_t failed = 0;
    std::size_t missing = 0;
    std::size_t unreadable = 0;
    std::size_t improper_lines = 0;
    bool all_ok() const { return failed == 0 && missing == 0 && unreadable == 0 && ok > 0; }
};

class VerifyJob : public Job {
public:
    // Names in the file are taken relative to the file's folder. Without an algorithm,
    // a tagged line names it, else the file's name ("x.sha1", "SHA256SUMS"), else the
    // length of each hash.
    explicit VerifyJob(std::string checksum_file, std::optional<HashAlgorithm> algorithm = std::nullopt);

    std::vector<VerifyEntry> entries() const;
    VerifySummary summary() const;
    // "name: OK" / "name: FAILED" / "name: missing" lines, then the summary line.
    std::string report_text() const;
    static std::string summary_text(const VerifySummary& summary);

protected:
    void execute() override;

private:
    std::string checksum_file_;
    std::optional<HashAlgorithm> algorithm_;
    mutable std::mutex mutex_;
    std::vector<VerifyEntry> entries_;
    std::size_t improper_lines_ = 0;
};

} // namespace qvl::jobs
