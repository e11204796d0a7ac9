#pragma once
// The order of directory listings: folders first, then names lower-cased with the full
// Unicode mapping and compared code point by code point, ties kept in the order the
// file system gave. Names are byte strings that need not be valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FileInfo;

namespace qvl {

// True when lower-casing changes nothing and needs no Unicode tables: pure ASCII
// without capital letters.
bool is_ascii_lower(std::string_view text);

// Appends `text` lower-cased with the full Unicode lower-case mapping of the root
// locale (special casing included). Bytes that are not well-formed UTF-8 are copied
// unchanged.
void append_lower(std::string_view text, std::string& out);

// Appends the sort key of a name: its lower-cased form as above, where each byte that
// is not well-formed UTF-8 becomes the code point U+DC80 + (byte - 0x80) written in the
// UTF-8 form. Keys compare byte by byte in code point order, and a name that is not
// valid UTF-8 sorts where its undecodable bytes would as those code points.
void append_sort_key(std::string_view name, std::string& out);
std::string sort_key(std::string_view name);

// One entry to order. The key's first 16 bytes are kept inline, big-endian, so most
// comparisons are settled without reaching the key's text elsewhere in memory.
struct SortItem {
    SortItem() = default;
    SortItem(std::string_view key, std::uint32_t index, bool is_dir);

    std::uint64_t prefix[2] = {0, 0};
    std::string_view key;
    std::uint32_t index = 0; // position in file-system order
    bool is_dir = false;
};

// Folders first, then by key, then by index: the same result as a stable sort.
void sort_items(std::vector<SortItem>& items);

// Sorts records given in file-system order into listing order.
void sort_file_infos(std::vector<FileInfo>& records);

} // namespace qvl
