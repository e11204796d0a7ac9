/*
 * Expands three octal digits into ten-character permission text; "---" becomes empty and other
 * forms pass unchanged.
 */
#include "core/permissions_text.h"

#include <algorithm>

namespace qvl {
namespace {

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

std::string permissions_text(const FileInfo& entry)
{
    const std::string& bits = entry.permissions;
    if (bits == "---")
        return {};
    if (bits.size() != 3 || !std::all_of(bits.begin(), bits.end(), is_octal_digit))
        return bits;
    // Past the check above, bits holds exactly three characters from 0 to 7.
    std::string text(10, '-');
    text[0] = entry.is_dir ? 'd' : '-';
    static constexpr char letters[3] = {'r', 'w', 'x'};
    for (std::size_t digit = 0; digit < 3; ++digit) {
        const int value = bits[digit] - '0';
        for (std::size_t bit = 0; bit < 3; ++bit) {
            // Digit 5 matches 4 and 1, giving r-x.
            if (value & (4 >> bit))
                text[1 + digit * 3 + bit] = letters[bit];
        }
    }
    return text;
}

} // namespace qvl
