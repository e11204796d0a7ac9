#include "core/listing/name_order.h"

#include "core/listing/file_info.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

namespace qvl {
namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_ascii_lower(std::string_view text, std::string& out)
{
    const auto start = out.size();
    out.append(text);
    for (auto i = start; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
}

// Lower-cases well-formed UTF-8. For ASCII, the Unicode mapping is the ASCII one.
void append_valid_lower(std::string_view run, std::string& out)
{
    if (is_ascii(run)) {
        append_ascii_lower(run, out);
        return;
    }
    const auto start = out.size();
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(run.size()));
    // "" is the root locale: no language-specific rules, special casing included.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(run.data(), static_cast<int32_t>(run.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) {
        out.resize(start);
        out.append(run);
    }
}

void append_escaped_byte(unsigned char byte, std::string& out)
{
    const unsigned code_point = 0xDC00u + byte;
    out.push_back(static_cast<char>(0xE0u | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (code_point & 0x3Fu)));
}

template <bool EscapeInvalid>
void append_lower_bytes(std::string_view text, std::string& out)
{
    if (is_ascii(text)) {
        append_ascii_lower(text, out);
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t run_start = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t next = i;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c >= 0) {
            i = next;
            continue;
        }
        // [i, next) is ill-formed: flush the valid run before it, then its bytes.
        append_valid_lower(text.substr(run_start, i - run_start), out);
        for (int32_t b = i; b < next; ++b) {
            if constexpr (EscapeInvalid)
                append_escaped_byte(bytes[b], out);
            else
                out.push_back(static_cast<char>(bytes[b]));
        }
        i = run_start = next;
    }
    append_valid_lower(text.substr(run_start), out);
}

} // namespace

bool is_ascii_lower(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
}

void append_lower(std::string_view text, std::string& out)
{
    append_lower_bytes<false>(text, out);
}

void append_sort_key(std::string_view name, std::string& out)
{
    append_lower_bytes<true>(name, out);
}

std::string sort_key(std::string_view name)
{
    std::string key;
    append_sort_key(name, key);
    return key;
}

SortItem::SortItem(std::string_view key, std::uint32_t index, bool is_dir) : key(key), index(index), is_dir(is_dir)
{
    // Zero padding sorts a shorter key first, as a byte comparison does, except where a
    // key has NUL bytes; names never do, and the full comparison settles ties anyway.
    for (std::size_t i = 0; i < 16 && i < key.size(); ++i)
        prefix[i / 8] |= std::uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * (i % 8));
}

void sort_items(std::vector<SortItem>& items)
{
    // Comparing UTF-8 bytes as unsigned values orders by code point; the index makes
    // equal keys keep file-system order, so the plain sort acts as a stable one.
    std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
        if (a.is_dir != b.is_dir)
            return a.is_dir;
        if (a.prefix[0] != b.prefix[0])
            return a.prefix[0] < b.prefix[0];
        if (a.prefix[1] != b.prefix[1])
            return a.prefix[1] < b.prefix[1];
        if (const int order = a.key.compare(b.key); order != 0)
            return order < 0;
        return a.index < b.index;
    });
}

void sort_file_infos(std::vector<FileInfo>& records)
{
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const auto& record : records)
        keys.push_back(sort_key(record.name));
    std::vector<SortItem> items;
    items.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i)
        items.emplace_back(keys[i], i, records[i].is_dir);
    sort_items(items);
    std::vector<FileInfo> sorted;
    sorted.reserve(records.size());
    for (const auto& item : items)
        sorted.push_back(std::move(records[item.index]));
    records = std::move(sorted);
}

} // namespace qvl
