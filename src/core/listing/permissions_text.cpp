/*
 * Parses a record's three octal permission digits into a mode, which mode_text spells out as ten
 * characters.
 */
#include "core/listing/permissions_text.h"

#include <algorithm>

namespace qvl {
namespace {

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

std::string mode_text(char type, unsigned mode)
{
    std::string text = {type, '-', '-', '-', '-', '-', '-', '-', '-', '-'};
    static constexpr char letters[] = "rwx";
    // Bit 0 tests 0400, the owner's read; bit 8 tests 0001.
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (0400u >> bit))
            text[1 + bit] = letters[bit % 3];
    }
    // Runs after the loop because it reads the execute letter: 04755 gives rws, 04655 gives rwS.
    if (mode & 04000)
        text[3] = text[3] == 'x' ? 's' : 'S';
    if (mode & 02000)
        text[6] = text[6] == 'x' ? 's' : 'S';
    if (mode & 01000)
        text[9] = text[9] == 'x' ? 't' : 'T';
    return text;
}

std::string permissions_text(const FileInfo& entry)
{
    const std::string& bits = entry.permissions;
    if (bits == "---")
        return {};
    if (bits.size() != 3 || !std::all_of(bits.begin(), bits.end(), is_octal_digit))
        return bits;
    // Each digit fills three bits, so 755 gives 0755.
    const auto mode = static_cast<unsigned>(((bits[0] - '0') << 6) | ((bits[1] - '0') << 3) | (bits[2] - '0'));
    return mode_text(entry.is_dir ? 'd' : '-', mode);
}

} // namespace qvl
