/*
 * Feeds libarchive from one open file through callbacks, and separately reads a zip's central
 * directory to find where its members lie. Both ways of opening meet in open_as, which picks
 * formats by name suffix, registers the callbacks and only then opens the reader. After that
 * libarchive pulls data itself: the read, skip and seek callbacks share offset_, the position in
 * the file, and next_read_, the size of the coming read. zip_member_offsets uses a handle of its
 * own, and its results are positions that open_zip_member can start from.
 */
#include "jobs/archive/archive_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace qvl::archive {
namespace {

// next_read_ starts at small_read and doubles with each read up to large_read, so the seventh read
// in a row asks for 1 MiB; a skip or a seek puts it back to 16 KiB.
constexpr std::size_t small_read = 16 * 1024;
constexpr std::size_t large_read = 1024 * 1024;

// Only `name` is lowered, and only in ASCII, so `suffix` must be given in lower case. A name that
// is nothing but the suffix does not match.
bool ends_with_nocase(std::string_view name, std::string_view suffix)
{
    if (name.size() <= suffix.size())
        return false;
    const auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

struct Suffix {
    std::string_view text;
    ArchiveKind kind;
};
// Longer suffixes first: ".tar.gz" is a tarball, ".gz" alone a single file.
constexpr std::array suffixes{
    Suffix{".tar.gz", ArchiveKind::tar},  Suffix{".tar.bz2", ArchiveKind::tar}, Suffix{".tar.xz", ArchiveKind::tar},
    Suffix{".tar.zst", ArchiveKind::tar}, Suffix{".tgz", ArchiveKind::tar},     Suffix{".tbz2", ArchiveKind::tar},
    Suffix{".txz", ArchiveKind::tar},     Suffix{".tzst", ArchiveKind::tar},    Suffix{".tar", ArchiveKind::tar},
    Suffix{".zip", ArchiveKind::zip},     Suffix{".jar", ArchiveKind::zip},     Suffix{".7z", ArchiveKind::seven_zip},
    Suffix{".gz", ArchiveKind::single},   Suffix{".xz", ArchiveKind::single},   Suffix{".zst", ArchiveKind::single},
    Suffix{".bz2", ArchiveKind::single},
};

} // namespace

std::optional<ArchiveKind> archive_kind(std::string_view name)
{
    for (const auto& suffix : suffixes)
        if (ends_with_nocase(name, suffix.text))
            return suffix.kind;
    return std::nullopt;
}

std::string single_member_name(std::string_view archive_name)
{
    for (const auto& suffix : suffixes) {
        // Tar suffixes are passed over here, so "a.tar.gz" would give "a.tar".
        if (suffix.kind == ArchiveKind::single && ends_with_nocase(archive_name, suffix.text)) {
            std::string name(archive_name.substr(0, archive_name.size() - suffix.text.size()));
            // "..gz" leaves "." and "...gz" leaves "..", which name folders and cannot serve as a
            // file's name.
            return name.empty() || name == "." || name == ".." ? std::string("data") : name;
        }
    }
    return std::string(archive_name);
}

ArchiveInput::~ArchiveInput()
{
    // The reader goes first: closing it may still call back into this object.
    reader_.reset();
}

std::string ArchiveInput::open(const std::string& path, Passphrase passphrase)
{
    return open_as(path, std::move(passphrase), std::nullopt);
}

std::string ArchiveInput::open_zip_member(const std::string& path, std::uint64_t offset, Passphrase passphrase)
{
    return open_as(path, std::move(passphrase), offset);
}

// Good for one call per object: offset_ and bytes_read_ are not reset, so a second plain open
// would begin where the first stopped reading. `zip_member` makes sense only for a name of the zip
// kind. After a failure in libarchive reader_ stays set, because error_text takes the message from
// it.
std::string ArchiveInput::open_as(const std::string& path, Passphrase passphrase,
                                  std::optional<std::uint64_t> zip_member)
{
    const auto kind = archive_kind(platform::final_component(path));
    if (!kind)
        return "Not a known kind of archive";
    kind_ = *kind;
    passphrase_ = std::move(passphrase);
    if (const auto error = platform::open_for_reading(path, false, fd_, status_))
        return error.message();
    // The callbacks need a file with a size and positioned reads, which a pipe or a folder does
    // not offer.
    if (status_.type != platform::FileType::regular)
        return "Not a regular file";

    reader_.reset(archive_read_new());
    if (!reader_)
        return "Out of memory";
    struct archive* a = reader_.get();
    switch (kind_) {
    case ArchiveKind::zip:
        // The streaming reader takes the local header at the current position; the other one looks
        // for the directory at the end of the file first, which needs seeking.
        if (zip_member)
            archive_read_support_format_zip_streamable(a);
        else
            archive_read_support_format_zip(a);
        break;
    case ArchiveKind::seven_zip: archive_read_support_format_7zip(a); break;
    case ArchiveKind::tar:
        archive_read_support_filter_all(a);
        archive_read_support_format_tar(a);
        // Lets a tarball without any content open as an archive with no members instead of
        // failing.
        archive_read_support_format_empty(a);
        break;
    case ArchiveKind::single:
        archive_read_support_filter_all(a);
        archive_read_support_format_raw(a);
        break;
    }
    if (passphrase_)
        archive_read_set_passphrase_callback(a, this, &ArchiveInput::passphrase_callback);
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &ArchiveInput::read_callback);
    archive_read_set_skip_callback(a, &ArchiveInput::skip_callback);
    // Set before the open below, whose first read must already land on the member's header.
    if (zip_member)
        offset_ = *zip_member;
    else
        archive_read_set_seek_callback(a, &ArchiveInput::seek_callback);
    // Sized once and in full, since read_callback hands libarchive a pointer into it that must
    // hold until the next read.
    buffer_.resize(large_read);
    next_read_ = small_read;
    // Opening already reads through the callbacks, so all of them, and the buffer, must be in
    // place by now.
    if (archive_read_open1(a) != ARCHIVE_OK)
        return error_text("The file is not an archive or is damaged");
    return {};
}

std::string ArchiveInput::error_text(std::string_view fallback) const
{
    const char* text = reader_ ? archive_error_string(reader_.get()) : nullptr;
    if (text && *text)
        return text;
    return std::string(fallback);
}

// A short read is fine, as offset_ moves by what came; 0 at the end of the file tells libarchive
// that there is no more.
la_ssize_t ArchiveInput::read_callback(struct archive* a, void* data, const void** buffer)
{
    auto& self = *static_cast<ArchiveInput*>(data);
    *buffer = self.buffer_.data();
    for (;;) {
        const ssize_t got = ::pread(self.fd_.get(), self.buffer_.data(), self.next_read_,
                                    static_cast<off_t>(self.offset_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            archive_set_error(a, errno, "Cannot read the archive");
            return -1;
        }
        self.offset_ += static_cast<std::uint64_t>(got);
        self.bytes_read_ += static_cast<std::uint64_t>(got);
        self.next_read_ = std::min(self.next_read_ * 2, large_read);
        return got;
    }
}

la_int64_t ArchiveInput::skip_callback(struct archive*, void* data, la_int64_t request)
{
    auto& self = *static_cast<ArchiveInput*>(data);
    if (request <= 0)
        return 0;
    // Skips stop at the size taken on opening: at 90 of 100 bytes, a request for 50 skips 10. The
    // comparison keeps the unsigned subtraction from wrapping when offset_ is already past the
    // end.
    const std::uint64_t room = self.status_.size > self.offset_ ? self.status_.size - self.offset_ : 0;
    const std::uint64_t skipped = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), room);
    self.offset_ += skipped;
    self.next_read_ = small_read;
    return static_cast<la_int64_t>(skipped);
}

// Only offset_ moves, not the descriptor: with a size of 1000, -22 from the end gives 978. A
// target past the end is accepted, and the next read then returns 0.
la_int64_t ArchiveInput::seek_callback(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto& self = *static_cast<ArchiveInput*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(self.offset_);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(self.status_.size);
    const std::int64_t target = base + offset;
    // Checked while still signed; cast to unsigned, a negative target would become a huge offset.
    if (target < 0)
        return ARCHIVE_FATAL;
    self.offset_ = static_cast<std::uint64_t>(target);
    self.next_read_ = small_read;
    return target;
}

const char* ArchiveInput::passphrase_callback(struct archive*, void* data)
{
    auto& self = *static_cast<ArchiveInput*>(data);
    return self.passphrase_ ? self.passphrase_() : nullptr;
}

namespace {

std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift, as an int could overflow at 24 bits. Going byte by
    // byte also works at any alignment and on any host byte order.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

// All or nothing: true only when `size` bytes came, so a file that ends early counts as a failure.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

// Finds the end record from the back, takes the directory's place from it and walks the entries.
// Whatever does not add up gives nothing rather than a partial list. Positions count from the
// file's first byte.
std::optional<std::vector<std::uint64_t>> zip_member_offsets(const std::string& path)
{
    platform::UniqueFd fd;
    platform::FileStatus st;
    if (platform::open_for_reading(path, false, fd, st) || st.size < 22)
        return std::nullopt;
    // The end record is within the last 64 KiB and 22 bytes (its comment at most 64 KiB).
    const std::uint64_t tail = std::min<std::uint64_t>(st.size, 65'557);
    std::vector<unsigned char> end;
    if (!read_at(fd.get(), st.size - tail, static_cast<std::size_t>(tail), end))
        return std::nullopt;
    // The size check above keeps this from wrapping. Without a comment the record matches at once;
    // a 10-byte comment puts it ten steps further back.
    std::size_t at = end.size() - 22;
    while (le32(&end[at]) != 0x06054b50) {
        if (at == 0)
            return std::nullopt;
        --at;
    }
    std::uint64_t count = le16(&end[at + 10]);
    std::uint64_t size = le32(&end[at + 12]);
    std::uint64_t start = le32(&end[at + 16]);
    // A field with all bits set says that the real value did not fit and stands in the zip64
    // record.
    if (count == 0xFFFF || size == 0xFFFFFFFF || start == 0xFFFFFFFF) {
        // Zip64: the locator before the end record leads to the larger one.
        if (at < 20 || le32(&end[at - 20]) != 0x07064b50)
            return std::nullopt;
        std::vector<unsigned char> record;
        if (!read_at(fd.get(), le64(&end[at - 20 + 8]), 56, record) || le32(record.data()) != 0x06064b50)
            return std::nullopt;
        count = le64(&record[32]);
        size = le64(&record[40]);
        start = le64(&record[48]);
    }
    std::vector<unsigned char> directory;
    // The size is compared with the file's first, so that a damaged value cannot make read_at
    // allocate far more than the file holds.
    if (size > st.size || !read_at(fd.get(), start, static_cast<std::size_t>(size), directory))
        return std::nullopt;
    std::vector<std::uint64_t> offsets;
    // An entry takes at least 46 bytes, so a directory of 460 bytes reserves room for at most 10,
    // whatever count it claims.
    offsets.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, size / 46)));
    for (std::size_t p = 0; p + 46 <= directory.size() && offsets.size() < count;) {
        const unsigned char* entry = &directory[p];
        if (le32(entry) != 0x02014b50)
            return std::nullopt;
        const std::size_t name = le16(entry + 28);
        const std::size_t extra = le16(entry + 30);
        const std::size_t comment = le16(entry + 32);
        // Once this holds, the entry's name, extra fields and comment lie inside the buffer, which
        // the search below relies on.
        if (p + 46 + name + extra + comment > directory.size())
            return std::nullopt;
        std::uint64_t offset = le32(entry + 42);
        if (offset == 0xFFFFFFFF) {
            // In the zip64 field, after the sizes that are too big for their own fields.
            std::size_t skip = (le32(entry + 24) == 0xFFFFFFFF ? 8 : 0) + (le32(entry + 20) == 0xFFFFFFFF ? 8 : 0);
            bool found = false;
            for (std::size_t e = p + 46 + name; e + 4 <= p + 46 + name + extra;) {
                const std::size_t id = le16(&directory[e]);
                const std::size_t length = le16(&directory[e + 2]);
                // With both sizes marked as too big, `skip` is 16: the field must then hold at
                // least 24 bytes, and the offset is read 20 bytes after `e`.
                if (id == 0x0001 && skip + 8 <= length && e + 4 + length <= directory.size()) {
                    offset = le64(&directory[e + 4 + skip]);
                    found = true;
                    break;
                }
                e += 4 + length;
            }
            if (!found)
                return std::nullopt;
        }
        offsets.push_back(offset);
        p += 46 + name + extra + comment;
    }
    // The walk also ends when fewer than 46 bytes remain, so a directory that claims 3 entries but
    // holds 2 is refused here.
    if (offsets.size() != count)
        return std::nullopt;
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

} // namespace qvl::archive
