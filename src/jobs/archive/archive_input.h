#pragma once
// ArchiveInput: an archive file opened for reading through libarchive from a file handle
// of our own, with seeking, so that zip and 7z read their directory at the end and skip
// members without reading them. Reads after a seek are small and grow while reading is
// sequential: walking the headers of a zip costs a small read each, not a block each.
// Which formats are tried follows the file's name suffix (archive_kind).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.h"
#include "jobs/archive/archive_handles.h"

namespace qvl::archive {

enum class ArchiveKind {
    zip,       // .zip, .jar
    seven_zip, // .7z
    tar,       // .tar and compressed tarballs
    single,    // one compressed file: .gz, .xz, .zst, .bz2
};

// The kind that a file name's suffix (any case) says; nothing for other names.
std::optional<ArchiveKind> archive_kind(std::string_view name);
inline bool is_archive_name(std::string_view name) { return archive_kind(name).has_value(); }
// The one member of a single compressed file: its name without the compression suffix
// ("notes.txt.gz" gives "notes.txt"; a name that would be empty gives "data").
std::string single_member_name(std::string_view archive_name);

class ArchiveInput {
public:
    // Asked on the reading thread when a member needs a password; nothing gives up. The
    // text must stay valid until the next call or the end of the input.
    using Passphrase = std::function<const char*()>;

    ArchiveInput() = default;
    ~ArchiveInput();
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;

    // Opens `path` (links followed) and lets libarchive recognise its format among those
    // its name suffix allows. Empty on success, else what is wrong.
    std::string open(const std::string& path, Passphrase passphrase = {});
    // A zip read as a stream from the local header at `offset`: the one member there is
    // read without the walk over the members before it.
    std::string open_zip_member(const std::string& path, std::uint64_t offset, Passphrase passphrase = {});

    struct archive* get() const { return reader_.get(); }
    // The status of the open file, taken when it was opened.
    const platform::FileStatus& status() const { return status_; }
    ArchiveKind kind() const { return kind_; }
    // The last error libarchive reported, or `fallback` when it said nothing.
    std::string error_text(std::string_view fallback = "The archive cannot be read") const;
    // Bytes of the archive file read so far (through seeks: what was actually read).
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::string open_as(const std::string& path, Passphrase passphrase, std::optional<std::uint64_t> zip_member);
    static la_ssize_t read_callback(struct archive*, void* self, const void** buffer);
    static la_int64_t skip_callback(struct archive*, void* self, la_int64_t request);
    static la_int64_t seek_callback(struct archive*, void* self, la_int64_t offset, int whence);
    static const char* passphrase_callback(struct archive*, void* self);

    platform::UniqueFd fd_;
    platform::FileStatus status_;
    ArchiveKind kind_ = ArchiveKind::tar;
    ArchiveReader reader_;
    std::vector<char> buffer_;
    std::uint64_t offset_ = 0;
    std::size_t next_read_ = 0;
    std::uint64_t bytes_read_ = 0;
    Passphrase passphrase_;
};

// The offsets of the local headers of a zip's members, ascending (the order in which
// libarchive's zip reader goes through them), from its central directory; nothing when
// the directory cannot be read.
std::optional<std::vector<std::uint64_t>> zip_member_offsets(const std::string& path);

} // namespace qvl::archive
