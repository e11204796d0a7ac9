#include "core/platform/temp_name.h"

#include "core/platform/random_name.h"

#include <cstdint>

namespace qvl {
namespace {

constexpr std::size_t kept_name_bytes = 200;
constexpr std::string_view partial_marker = ".qvl-part-";
constexpr std::string_view set_aside_marker = ".qvl-old-";
constexpr std::size_t random_length = 12; // of random_name_suffix()

std::string temporary_name(std::string_view name, std::string_view marker, std::string_view suffix)
{
    std::string temp(1, '.');
    temp.append(name.substr(0, kept_name_bytes));
    temp.append(marker);
    temp.append(suffix);
    return temp;
}

// FNV-1a over 64 bits, folded to 48 (the high 16 bits xored into the low ones) and
// written as twelve lower-case hexadecimal digits.
std::string name_hash_suffix(std::string_view name)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : name) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    const std::uint64_t folded = (hash ^ (hash >> 48)) & 0xffffffffffffull;
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix(random_length, '0');
    for (std::size_t i = 0; i < random_length; ++i)
        suffix[random_length - 1 - i] = digits[(folded >> (4 * i)) & 0xf];
    return suffix;
}

bool has_marker(std::string_view name, std::string_view marker)
{
    if (name.size() < 1 + marker.size() + random_length || name.front() != '.')
        return false;
    return name.substr(name.size() - random_length - marker.size(), marker.size()) == marker;
}

} // namespace

std::string partial_name(std::string_view name)
{
    return temporary_name(name, partial_marker, random_name_suffix());
}

std::string resumable_partial_name(std::string_view name)
{
    return temporary_name(name, partial_marker, name_hash_suffix(name));
}

std::string set_aside_name(std::string_view name)
{
    return temporary_name(name, set_aside_marker, random_name_suffix());
}

bool is_temporary_name(std::string_view name)
{
    return has_marker(name, partial_marker) || has_marker(name, set_aside_marker);
}

} // namespace qvl
