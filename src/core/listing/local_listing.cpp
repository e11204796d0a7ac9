#include "core/listing/local_listing.h"

#include "core/listing/name_order.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qvl {
namespace {

using platform::FileStatus;
using platform::FileType;

// Bulk listings share modification seconds often; localtime_r is the costly part.
class LocalTimeConverter {
public:
    bool convert(std::int64_t seconds, std::uint32_t nanoseconds, LocalDateTime& out)
    {
        if (!valid_ || seconds != last_seconds_) {
            if (!platform::to_local_time(seconds, 0, last_))
                return false;
            last_seconds_ = seconds;
            valid_ = true;
        }
        out = last_;
        out.microsecond = static_cast<int>(nanoseconds / 1000);
        return true;
    }

private:
    bool valid_ = false;
    std::int64_t last_seconds_ = 0;
    LocalDateTime last_;
};

// Bytes stored once and never moved, so views into them stay valid while more arrive
// and a growing listing copies nothing. The blocks go back to the system with the
// arena, so the rows made from a listing can never be kept from shrinking.
class TextArena {
public:
    std::string_view store(std::string_view text)
    {
        if (text.size() > free_) {
            const std::size_t size = std::max(block_size, text.size());
            blocks_.push_back(platform::allocate_pages(size));
            next_ = static_cast<char*>(blocks_.back().get());
            free_ = size;
        }
        std::memcpy(next_, text.data(), text.size());
        const std::string_view stored(next_, text.size());
        next_ += text.size();
        free_ -= text.size();
        return stored;
    }

private:
    static constexpr std::size_t block_size = std::size_t(1) << 18;
    std::vector<platform::Pages> blocks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

// A sequence of plain values that grows in fixed blocks, never moving what it holds;
// the blocks go back to the system with the list.
template <typename T>
class BlockList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    void push_back(const T& value)
    {
        if (size_ % block_elements == 0)
            blocks_.push_back(platform::allocate_pages(block_elements * sizeof(T)));
        new (block(size_ / block_elements) + size_ % block_elements) T(value);
        ++size_;
    }
    const T& operator[](std::size_t index) const { return block(index / block_elements)[index % block_elements]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t block_elements = 4096;
    T* block(std::size_t index) const { return static_cast<T*>(blocks_[index].get()); }
    std::vector<platform::Pages> blocks_;
    std::size_t size_ = 0;
};

// One entry as read from the directory, in 32 bytes: a big listing holds one per entry
// while the panel's rows are made. Its name lives in a TextArena.
struct ScannedEntry {
    const char* name;
    std::uint64_t size;
    std::int64_t mtime_seconds;
    std::uint32_t mtime_nanoseconds;
    std::uint16_t name_length;   // a name has at most 255 bytes
    std::uint16_t type_and_mode; // the FileType above the 12 mode bits

    static constexpr unsigned mode_bits = 12;
    FileType type() const { return static_cast<FileType>(type_and_mode >> mode_bits); }
    std::uint32_t mode() const { return type_and_mode & ((1u << mode_bits) - 1); }
};
static_assert(sizeof(ScannedEntry) == 32);

// Positions of the entries in listing order. The items are gone when this returns.
std::vector<std::uint32_t> listing_order(const BlockList<ScannedEntry>& entries,
                                         const BlockList<std::string_view>& keys)
{
    std::vector<SortItem> items;
    items.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i)
        items.emplace_back(keys[i], i, entries[i].type() == FileType::directory);
    sort_items(items);
    std::vector<std::uint32_t> order;
    order.reserve(items.size());
    for (const auto& item : items)
        order.push_back(item.index);
    return order;
}

} // namespace

std::optional<std::string> list_local_folder(const std::string& path, bool include_hidden,
                                             const std::function<void(std::size_t)>& expect,
                                             const std::function<void(const LocalEntry&)>& visit)
{
    FileStatus directory;
    if (auto error = platform::status(path, directory)) {
        if (platform::is_absent(error))
            return std::nullopt;
        return error.message();
    }
    if (directory.type != FileType::directory)
        return std::nullopt;

    TextArena names;
    BlockList<ScannedEntry> entries;
    std::vector<std::uint32_t> order;
    {
        // The sort keys are freed before the caller makes its records, which keeps the
        // peak of a big listing down.
        TextArena key_text;
        BlockList<std::string_view> keys;
        std::string scratch;
        const auto error = platform::read_directory(
            path, include_hidden, [&](std::string_view name, const FileStatus& status) {
                const std::string_view stored_name = names.store(name);
                // Lower-case each name once; names already in lower-case ASCII are their own key.
                std::string_view key = stored_name;
                if (!is_ascii_lower(name)) {
                    scratch.clear();
                    append_sort_key(name, scratch);
                    key = key_text.store(scratch);
                }
                const auto type_and_mode = static_cast<std::uint16_t>(
                    (static_cast<unsigned>(status.type) << ScannedEntry::mode_bits) | (status.mode & 07777));
                entries.push_back({stored_name.data(), status.type == FileType::regular ? status.size : 0,
                                   status.mtime_seconds, status.mtime_nanoseconds,
                                   static_cast<std::uint16_t>(stored_name.size()), type_and_mode});
                keys.push_back(key);
            });
        if (error)
            return error.message();
        order = listing_order(entries, keys);
    }

    expect(order.size());
    LocalTimeConverter times;
    LocalEntry entry;
    // The order jumps about the entries and their names, so each is fetched into the
    // cache a few steps before it is needed rather than waited for.
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 2 * ahead < order.size())
            __builtin_prefetch(&entries[order[i + 2 * ahead]]);
        if (i + ahead < order.size())
            __builtin_prefetch(entries[order[i + ahead]].name);
        const ScannedEntry& scanned = entries[order[i]];
        entry.name = std::string_view(scanned.name, scanned.name_length);
        if (!times.convert(scanned.mtime_seconds, scanned.mtime_nanoseconds, entry.modified))
            return "Modification time of " + std::string(entry.name) + " is out of the supported range";
        entry.type = scanned.type();
        entry.size = scanned.size;
        entry.mode = scanned.mode();
        visit(entry);
    }
    return std::nullopt;
}

} // namespace qvl
