// Archives as folders beside the archive tools, best of three each:
//   listing a tar.gz of 10,000 members beside `tar -tzf`;
//   one member out of a zip of 10,000 beside `unzip -p`, with the member table already
//   read, as a panel inside the archive holds it;
//   100 members spread over a tar.gz of 10,000, in one pass, beside one `tar -xzf` with
//   those names.
// Target: at most 1.2 times the tool for each.

#include "jobs/archive/archive_catalog.h"
#include "jobs/archive/archive_extract_job.h"
#include "jobs/archive/archive_handles.h"
#include "jobs_bench_util.h"

using namespace bench;

namespace {

// Packs generated text files into a tar.gz and a zip, then times the archive classes on them
// beside tar and unzip. The archives are kept for later runs, while the output folders are removed
// at the end. A catalog read beforehand is handed to the extract jobs, so reading it stays off the
// clock. The timed lambdas leave their outcome in captured variables, which main checks after the
// timing: a shortfall is printed, while an unreadable zip ends the run with status 1.
constexpr double target = 1.2;
constexpr int folders = 100;
constexpr int files_per_folder = 100;

std::string member_name(int folder, int file)
{
    return "folder" + std::to_string(folder) + "/file" + std::to_string(file) + ".txt";
}

// Text that compresses about as source code does.
std::string member_data(int folder, int file)
{
    std::string data;
    // Each member gets its own seed, since file stays below 1000 and the multiplier is odd. Folder
    // 0, file 0 starts at 1; the shifts below would keep a zero state at zero and repeat the first
    // word.
    std::uint32_t x = static_cast<std::uint32_t>(folder * 1000 + file) * 2654435761u + 1;
    static const char* words[] = {"archive ", "member ", "folder ", "panel ", "value ", "return ", "const ", "size ",
                                  "std::string ", "if (", ") {\n", "}\n", "0x1f, ", "name", " = ", ";\n"};
    // Whole words are added until the limit is reached. The longest has 12 characters, so a member
    // holds 3,000 to 3,011 bytes.
    while (data.size() < 3000) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The modulus is the number of entries in words, so the two change together.
        data += words[x % 16];
    }
    return data;
}

void write_archive(const fs::path& path, bool zip)
{
    qvl::archive::ArchiveWriter writer(archive_write_new());
    struct archive* a = writer.get();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // Written under another name in the same folder and renamed once closed, so an interrupted run
    // leaves no half-written archive under the final name.
    const fs::path partial = path.string() + ".part";
    archive_write_open_filename(a, partial.c_str());
    for (int d = 0; d < folders; ++d) {
        for (int f = 0; f < files_per_folder; ++f) {
            const std::string data = member_data(d, f);
            qvl::archive::ArchiveEntry entry(archive_entry_new());
            archive_entry_copy_pathname(entry.get(), member_name(d, f).c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_mtime(entry.get(), 1'600'000'000 + d * 100 + f, 0);
            // The size has to be set before the header is written, as a tar header carries it
            // ahead of the data.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
            archive_write_header(a, entry.get());
            archive_write_data(a, data.data(), data.size());
        }
    }
    // Closing writes the end of the archive and flushes the filter, so it must come before the
    // rename.
    archive_write_close(a);
    fs::rename(partial, path);
}

fs::path fixtures()
{
    const fs::path root = data_root() / "archive";
    if (!data_ready(root / ".ready")) {
        std::printf("generating %s ...\n", root.c_str());
        fs::remove_all(root);
        fs::create_directories(root);
        write_archive(root / "members.tar.gz", false);
        write_archive(root / "members.zip", true);
        // Set last, so that a run cut short between the two archives starts again from an emptied
        // folder.
        mark_ready(root / ".ready");
    }
    return root;
}

void fresh_folder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

} // namespace

int main()
{
    const fs::path root = fixtures();
    const std::string tarball = (root / "members.tar.gz").string();
    const std::string zip = (root / "members.zip").string();
    const fs::path ours_out = root / "out-ours";
    const fs::path theirs_out = root / "out-tar";

    // Listing.
    std::size_t listed = 0;
    const auto list = [&] {
        std::string error;
        const auto catalog = qvl::archive::ArchiveCatalog::read(tarball, error);
        listed = catalog ? catalog->members().size() : 0;
    };
    list(); // warm the caches for both alike
    const auto listing = best_of(rounds, [] {}, list, [&] { run_quiet({"tar", "-tzf", tarball}); });
    // Only files were written, so the expected 100 * 100 + 100 = 10,100 includes one entry for
    // each folder, which the catalog has to derive from the paths.
    if (listed != folders * files_per_folder + folders)
        std::printf("  listed %zu entries\n", listed);
    report("list a tar.gz of 10,000 members", "tar -tzf", listing, target);

    // One member of a zip.
    std::string error;
    const auto zip_catalog = qvl::archive::ArchiveCatalog::read(zip, error);
    if (!zip_catalog) {
        std::printf("cannot read %s: %s\n", zip.c_str(), error.c_str());
        return 1;
    }
    // This is folder50/file50.txt. The folder option and the path checked in the lambda spell out
    // the same 50, so they must follow when the counts change.
    const std::string one = member_name(folders / 2, files_per_folder / 2);
    bool one_ok = true;
    const auto extract_one = [&] {
        qvl::archive::ExtractOptions options;
        options.archive_path = zip;
        options.catalog = zip_catalog;
        options.folder = "folder50";
        options.members = {one};
        options.destination = ours_out.string();
        qvl::archive::ArchiveExtractJob job(options, nullptr);
        job.run();
        one_ok = job.failures().empty() && fs::exists(ours_out / "file50.txt");
    };
    const auto single = best_of(rounds, [&] { fresh_folder(ours_out); }, extract_one,
                                [&] { run_quiet({"unzip", "-p", zip, one}); });
    if (!one_ok)
        std::printf("  the member was not extracted\n");
    report("one member of a zip of 10,000", "unzip -p", single, target);

    // 100 members of a tar.gz in one pass.
    const auto catalog = qvl::archive::ArchiveCatalog::read(tarball, error);
    std::vector<std::string> hundred;
    // 37 shares no factor with 100, so the 100 picks use every file number once: folder 3 takes
    // file 11, folder 10 takes file 70.
    for (int d = 0; d < folders; ++d)
        hundred.push_back(member_name(d, (d * 37) % files_per_folder));
    std::vector<std::string> tar_command = {"tar", "-xzf", tarball, "-C", theirs_out.string()};
    tar_command.insert(tar_command.end(), hundred.begin(), hundred.end());
    std::size_t extracted = 0;
    const auto extract_hundred = [&] {
        qvl::archive::ExtractOptions options;
        options.archive_path = tarball;
        options.catalog = catalog;
        options.members = hundred;
        options.destination = ours_out.string();
        qvl::archive::ArchiveExtractJob job(options, nullptr);
        job.run();
        extracted = job.progress().files_done;
    };
    // Both folders are made anew as the setup step, since tar -C needs its folder to exist.
    const auto many = best_of(
        rounds,
        [&] {
            fresh_folder(ours_out);
            fresh_folder(theirs_out);
        },
        extract_hundred, [&] { run_quiet(tar_command); });
    if (extracted != hundred.size())
        std::printf("  extracted %zu of %zu members\n", extracted, hundred.size());
    report("100 members of a tar.gz of 10,000", "tar -xzf", many, target);
    fs::remove_all(ours_out);
    fs::remove_all(theirs_out);
    return 0;
}
