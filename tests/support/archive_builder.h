/*
 * Turns a list of described members into a real archive on disk. A caller fills a vector of
 * members, by hand or through the folder and symlink helpers, and passes it with a format to the
 * builder, which sets up a libarchive writer and then writes header and data member by member in
 * vector order. Paths and link targets go to libarchive as given, and the output path gets no
 * suffix added, so the caller appends one if the file name should show the format. A seeded
 * generator supplies repeatable member contents.
 */
#pragma once
// Builds archives for tests and benchmarks with libarchive's writer: any member a test
// needs, hostile ones too (absolute paths, "..", links out, devices, duplicates).

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

enum class TestFormat { zip, seven_zip, tar, tar_gz, tar_bz2, tar_xz, tar_zst, gz, xz, zst };

inline const char* test_format_suffix(TestFormat format)
{
    switch (format) {
    case TestFormat::zip: return ".zip";
    case TestFormat::seven_zip: return ".7z";
    case TestFormat::tar: return ".tar";
    case TestFormat::tar_gz: return ".tar.gz";
    case TestFormat::tar_bz2: return ".tar.bz2";
    case TestFormat::tar_xz: return ".tar.xz";
    case TestFormat::tar_zst: return ".tar.zst";
    case TestFormat::gz: return ".gz";
    case TestFormat::xz: return ".xz";
    case TestFormat::zst: return ".zst";
    }
    // Reached only by a value outside the enumerators, since each of them has a case above.
    return "";
}

// True for the formats that are one compressed stream with no container: they go through
// libarchive's raw writer, which takes a single regular file and stores neither its name nor its
// mode.
inline bool is_single_format(TestFormat format)
{
    return format == TestFormat::gz || format == TestFormat::xz || format == TestFormat::zst;
}

struct TestMember {
    TestMember(std::string path, std::string data = {}, unsigned type = AE_IFREG)
        : path(std::move(path)), data(std::move(data)), type(type)
    {
    }

    std::string path;
    std::string data;
    unsigned type; // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
    std::string link;         // a symbolic link's target
    // When set, the member is written with size 0 and its data is ignored.
    std::string hardlink;     // a hard link's member
    unsigned mode = 0644;
    // A constant, not the current time, so repeated runs give members the same timestamp.
    std::time_t mtime = 1'600'000'000;
};

inline TestMember test_folder(std::string path, std::time_t mtime = 1'600'000'000)
{
    TestMember member{std::move(path)};
    member.type = AE_IFDIR;
    member.mode = 0755;
    member.mtime = mtime;
    return member;
}

inline TestMember test_symlink(std::string path, std::string target)
{
    TestMember member{std::move(path)};
    member.type = AE_IFLNK;
    member.link = std::move(target);
    member.mode = 0777;
    return member;
}

struct TestArchiveOptions {
    std::string passphrase; // a zip encrypted with the traditional PKWARE scheme
    bool store = false;     // zip members stored, not deflated
};

// Writes `members` to the archive file `path`; throws on failure.
inline void build_archive(const std::string& path, TestFormat format, const std::vector<TestMember>& members,
                          const TestArchiveOptions& options = {})
{
    struct archive* a = archive_write_new();
    // The format decides the container and the filter compresses its output, so tar_gz is pax plus
    // gzip, while gz is raw plus gzip.
    switch (format) {
    case TestFormat::zip: archive_write_set_format_zip(a); break;
    case TestFormat::seven_zip: archive_write_set_format_7zip(a); break;
    case TestFormat::tar: archive_write_set_format_pax_restricted(a); break;
    case TestFormat::tar_gz: archive_write_set_format_pax_restricted(a); archive_write_add_filter_gzip(a); break;
    case TestFormat::tar_bz2: archive_write_set_format_pax_restricted(a); archive_write_add_filter_bzip2(a); break;
    case TestFormat::tar_xz: archive_write_set_format_pax_restricted(a); archive_write_add_filter_xz(a); break;
    case TestFormat::tar_zst: archive_write_set_format_pax_restricted(a); archive_write_add_filter_zstd(a); break;
    case TestFormat::gz: archive_write_set_format_raw(a); archive_write_add_filter_gzip(a); break;
    case TestFormat::xz: archive_write_set_format_raw(a); archive_write_add_filter_xz(a); break;
    case TestFormat::zst: archive_write_set_format_raw(a); archive_write_add_filter_zstd(a); break;
    }
    if (!options.passphrase.empty()) {
        archive_write_set_options(a, "zip:encryption=zipcrypt");
        archive_write_set_passphrase(a, options.passphrase.c_str());
    }
    if (options.store)
        archive_write_zip_set_compression_store(a);
    // Opening comes after format, filters and options because libarchive accepts those only before
    // the archive is open.
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + archive_error_string(a));
    for (const auto& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, member.path.c_str());
        archive_entry_set_filetype(entry, member.type);
        archive_entry_set_perm(entry, member.mode);
        archive_entry_set_mtime(entry, member.mtime, 0);
        // The size has to be known before the header is written: a regular file with 5 bytes of
        // data declares 5, a folder or symlink 0.
        archive_entry_set_size(entry, member.type == AE_IFREG ? static_cast<la_int64_t>(member.data.size()) : 0);
        if (!member.link.empty())
            archive_entry_copy_symlink(entry, member.link.c_str());
        if (!member.hardlink.empty()) {
            archive_entry_copy_hardlink(entry, member.hardlink.c_str());
            archive_entry_set_size(entry, 0);
        }
        if (member.type == AE_IFCHR)
            archive_entry_set_rdev(entry, 0x0103);
        // Libarchive's codes fall as severity rises, so a header that only draws ARCHIVE_WARN is
        // kept, while ARCHIVE_FAILED and ARCHIVE_FATAL throw.
        if (archive_write_header(a, entry) < ARCHIVE_WARN)
            throw std::runtime_error(std::string("cannot add ") + member.path + ": " + archive_error_string(a));
        if (member.type == AE_IFREG && member.hardlink.empty() && !member.data.empty())
            archive_write_data(a, member.data.data(), member.data.size());
        archive_entry_free(entry);
    }
    // Closing writes what follows the last member, such as a zip's central directory, so a failure
    // may appear only here.
    if (archive_write_close(a) != ARCHIVE_OK)
        throw std::runtime_error(std::string("cannot finish ") + path + ": " + archive_error_string(a));
    archive_write_free(a);
}

// Bytes that do not compress: a test of sizes and data, not of the compressor.
inline std::string test_bytes(std::size_t size, std::uint32_t seed = 1)
{
    std::string data(size, '\0');
    // Adding 1 makes seed 0 start at 1; a zero state would stay zero through every xorshift step
    // and yield only zero bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low byte of the state: with seed 0 the first round takes x from 1 to 0x2001
        // and then 0x42021, giving the byte 0x21.
        c = static_cast<char>(x);
    }
    return data;
}
