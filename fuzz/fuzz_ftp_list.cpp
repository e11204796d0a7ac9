// Fuzzes the FTP listing readers (LIST and MLSD) with arbitrary server output: they
// must never crash, and every record they build must keep the invariants the panels
// and the transfers rely on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/ftp/ftp_list_parser.h"
#include "core/remote/ftp/ftp_mlsd_parser.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void check_records(const std::vector<FileInfo>& entries, std::string_view listing, const std::string& directory)
{
    check(entries.size() <= qvl::split_listing_lines(listing).size());
    for (const auto& entry : entries) {
        // A name is one entry of the folder: never empty, never a way out of it but
        // through "..", which the session leaves out of its listing.
        check(!entry.name.empty());
        check(entry.name.find_first_of(std::string_view("/\n\0", 3)) == std::string::npos);
        check(entry.remote);
        check(!entry.is_dir || entry.size == 0);
        check(entry.path.size() <= directory.size() + 1 + entry.name.size());
        check(entry.path.size() >= entry.name.size());
        check(entry.path.compare(entry.path.size() - entry.name.size(), entry.name.size(), entry.name) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the listed folder, so path joining is exercised as well,
    // and a reference time, so year inference is too.
    static const char* const folders[] = {"/", "", "/pub", "/pub/", "//", "rel/dir", "/a//b//"};
    static const std::int64_t times[] = {0, 1700000000, 1709510400 /* a leap year's March */, 253402300799};
    if (size == 0)
        return 0;
    const std::string directory = folders[data[0] % (sizeof folders / sizeof *folders)];
    const std::int64_t now = times[(data[0] >> 4) % (sizeof times / sizeof *times)];
    const std::string_view listing(reinterpret_cast<const char*>(data + 1), size - 1);

    check_records(qvl::parse_ftp_listing(listing, directory, now), listing, directory);
    check_records(qvl::parse_mlsd_listing(listing, directory), listing, directory);
    return 0;
}
