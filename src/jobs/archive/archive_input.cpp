#include "jobs/archive/archive_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace qvl::archive {
namespace {

constexpr std::size_t small_read = 16 * 1024;
constexpr std::size_t large_read = 1024 * 1024;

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
        if (suffix.kind == ArchiveKind::single && ends_with_nocase(archive_name, suffix.text)) {
            std::string name(archive_name.substr(0, archive_name.size() - suffix.text.size()));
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
    const auto kind = archive_kind(platform::final_component(path));
    if (!kind)
        return "Not a known kind of archive";
    kind_ = *kind;
    passphrase_ = std::move(passphrase);
    if (const auto error = platform::open_for_reading(path, false, fd_, status_))
        return error.message();
    if (status_.type != platform::FileType::regular)
        return "Not a regular file";

    reader_.reset(archive_read_new());
    if (!reader_)
        return "Out of memory";
    struct archive* a = reader_.get();
    switch (kind_) {
    case ArchiveKind::zip: archive_read_support_format_zip(a); break;
    case ArchiveKind::seven_zip: archive_read_support_format_7zip(a); break;
    case ArchiveKind::tar:
        archive_read_support_filter_all(a);
        archive_read_support_format_tar(a);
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
    archive_read_set_seek_callback(a, &ArchiveInput::seek_callback);
    buffer_.resize(large_read);
    next_read_ = small_read;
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
    const std::uint64_t room = self.status_.size > self.offset_ ? self.status_.size - self.offset_ : 0;
    const std::uint64_t skipped = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), room);
    self.offset_ += skipped;
    self.next_read_ = small_read;
    return static_cast<la_int64_t>(skipped);
}

la_int64_t ArchiveInput::seek_callback(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto& self = *static_cast<ArchiveInput*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(self.offset_);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(self.status_.size);
    const std::int64_t target = base + offset;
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

} // namespace qvl::archive
