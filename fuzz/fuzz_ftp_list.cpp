// Fuzzes the FTP LIST parser with arbitrary server output: it must never crash, and
// every record it builds must keep the invariants the panels rely on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ftp_list_parser.h"

namespace {

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the listed folder, so path joining is exercised as well.
    static const char* const folders[] = {"/", "", "/pub", "/pub/", "//", "rel/dir", "/a//b//"};
    if (size == 0)
        return 0;
    const std::string directory = folders[data[0] % (sizeof folders / sizeof *folders)];
    const std::string_view listing(reinterpret_cast<const char*>(data + 1), size - 1);

    try {
        const auto entries = qvl::parse_ftp_listing(listing, directory);
        check(entries.size() <= qvl::split_listing_lines(listing).size());
        for (const auto& entry : entries) {
            check(!entry.name.empty() && !entry.permissions.empty());
            check(!is_ascii_space(entry.name.front()) && !is_ascii_space(entry.name.back()));
            for (std::size_t i = 0; i < entry.name.size(); ++i) {
                const char c = entry.name[i];
                check(c == ' ' || !is_ascii_space(c));
                check(!(c == ' ' && i + 1 < entry.name.size() && entry.name[i + 1] == ' '));
            }
            check(entry.remote && !entry.modified.has_value());
            check(!entry.is_dir || entry.size == 0);
            check(entry.path.size() <= directory.size() + 1 + entry.name.size());
        }
    } catch (const qvl::FtpListError&) {
        // A size that is not a whole number: the listing is refused, as it should be.
    }
    return 0;
}
