/*
 * Packs local files and folders into one archive through libarchive, then places it in the
 * destination folder. execute walks the sources once with count for the totals, then gives
 * place_entry its callbacks; the write step creates the output file, runs add on each source and
 * installs the finished file. add recurses through folders and passes regular files to add_file,
 * which copies them in chunks through the shared buffer_. Packed bytes leave through
 * write_callback, which keeps a write error in write_error_ so that the final failure can name it.
 */
#include "jobs/archive/archive_pack_job.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/temp_name.h"
#include "jobs/local_destination.h"
#include "jobs/placement.h"

namespace qvl::archive {
namespace {

using platform::FileStatus;
using platform::FileType;

// Context that libarchive hands back to write_callback. Both members are borrowed: the descriptor
// stays with the pending file, and the string is the job's write_error_.
struct Output {
    int fd = -1;
    std::string* error = nullptr;
};

// libarchive takes -1 as a failed write and fails the call that caused it. The system's reason
// would be lost there, so it is kept in the string behind output.error.
la_ssize_t write_callback(struct archive*, void* data, const void* buffer, std::size_t length)
{
    auto& output = *static_cast<Output*>(data);
    if (const auto error = platform::write_all(output.fd, std::string_view(static_cast<const char*>(buffer), length))) {
        *output.error = error.message();
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// Reads the target as stored, without following it. readlink adds no terminating zero, so the
// string is built from the returned length; a failure gives an empty string.
std::string read_link(const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (got < 0)
            return {};
        // readlink cuts a long target without telling, so only a result shorter than the buffer is
        // known to be whole. A target of 300 bytes fills the first 256, then fits on the second
        // try with 512.
        if (static_cast<std::size_t>(got) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string_view pack_extension(PackFormat format)
{
    switch (format) {
    case PackFormat::zip: return ".zip";
    case PackFormat::tar_gz: return ".tar.gz";
    case PackFormat::tar_xz: return ".tar.xz";
    case PackFormat::tar_zst: return ".tar.zst";
    }
    // Reached only for a value that is none of the enumerators, since the switch returns for each
    // of those.
    return ".zip";
}

ArchivePackJob::ArchivePackJob(PackOptions options, std::shared_ptr<jobs::JobQuestions> questions)
    : options_(std::move(options))
    , resolver_(*this, std::move(questions),
                [this](const std::string& entry, const std::string& reason) { add_failure(entry, reason); })
{
}

// Adds up the totals before packing starts. Links are not followed: a link counts as one file of 0
// bytes, and a folder adds only what lies inside it. Errors pass silently here because add meets
// the same path later and reports it.
void ArchivePackJob::count(const std::string& path)
{
    FileStatus st;
    if (cancel_requested() || platform::link_status(path, st))
        return;
    if (st.type != FileType::directory) {
        add_totals(1, st.type == FileType::regular ? st.size : 0);
        return;
    }
    std::vector<std::string> names;
    platform::directory_names(path, names);
    for (const auto& name : names)
        count(platform::join_path(path, name));
}

void ArchivePackJob::execute()
{
    for (const auto& source : options_.sources)
        count(source);
    set_totals_known();
    // One buffer serves all files, for reading and for zero padding. The chunk size must be above
    // zero, because the padding loop in add_file advances by at most the buffer's size.
    buffer_.resize(options_.chunk_size);

    jobs::LocalDestination destination(options_.destination, 0777);
    if (!destination.identity()) {
        add_failure(options_.destination, "Cannot open the destination folder");
        return;
    }
    const std::string target = destination.path_of(options_.name);
    platform::PendingFile file;
    bool written = false;
    jobs::EntrySteps steps;
    steps.write = [&](const std::string& name, bool replace) -> jobs::StepResult {
        // The sources are packed on the first call only. If the step runs again with another name,
        // the packed file is still held in `file` and just has to be installed under that name.
        if (!written) {
            jobs::StepResult problem;
            file = destination.create_file(name, problem);
            if (!file)
                return problem;
            written = true;
            ArchiveWriter writer(archive_write_new());
            struct archive* a = writer.get();
            switch (options_.format) {
            case PackFormat::zip: archive_write_set_format_zip(a); break;
            case PackFormat::tar_gz:
                archive_write_set_format_pax_restricted(a);
                archive_write_add_filter_gzip(a);
                break;
            case PackFormat::tar_xz:
                archive_write_set_format_pax_restricted(a);
                archive_write_add_filter_xz(a);
                break;
            case PackFormat::tar_zst:
                archive_write_set_format_pax_restricted(a);
                archive_write_add_filter_zstd(a);
                break;
            }
            // With 1 the last block is written at its real length; otherwise libarchive may pad it
            // to a full block, leaving extra bytes behind the compressed data.
            archive_write_set_bytes_in_last_block(a, 1);
            Output output{file.fd(), &write_error_};
            if (archive_write_open(a, &output, nullptr, &write_callback, nullptr) != ARCHIVE_OK)
                return jobs::StepResult::failure(archive_error_string(a) ? archive_error_string(a) : "Cannot write",
                                                 false);
            bool complete = true;
            for (const auto& source : options_.sources) {
                // add returns false only when the whole job has to stop. An entry that was merely
                // skipped gives true, and the next source follows.
                if (!(complete = add(a, source, std::string(platform::final_component(source)))))
                    break;
            }
            // Closing writes the data still held back and the end of the archive, so it can fail
            // like any other write. It is not tried after an incomplete run, which would put a
            // regular end on a partial archive.
            if (!complete || archive_write_close(a) != ARCHIVE_OK) {
                // Marks the archive as unusable, so that freeing the writer does not try to finish
                // it.
                archive_write_fail(a);
                if (cancel_requested())
                    return jobs::StepResult::finish(jobs::Outcome::cancelled); // `file` goes away unnamed
                // The callback's message comes first, as it holds the system's reason;
                // libarchive's own text is the next choice.
                std::string why = !write_error_.empty() ? write_error_
                    : archive_error_string(a)              ? archive_error_string(a)
                                                           : "Cannot write the archive";
                return jobs::StepResult::failure(why, false);
            }
            ::fchmod(file.fd(), 0644);
        }
        return destination.install_file(file, name, replace);
    };
    jobs::PlacementSteps placement;
    placement.halted = [this] { return cancel_requested(); };
    // `name` is passed by reference, so the resolver can change it. The question is built in a
    // callback that reads `name` when it is called, not beforehand.
    placement.resolve = [&](const jobs::ExistingEntry& existing, std::string& name) {
        return resolver_.resolve(
            {.source = target,
             .source_is_dir = false,
             .target_is_dir = existing.is_dir,
             .question =
                 [&] {
                     jobs::ConflictQuestion question;
                     question.source = target;
                     question.target = destination.path_of(name);
                     question.target_is_dir = existing.leads_to_dir;
                     question.target_size = existing.size;
                     question.target_modified_ns = existing.modified_ns.value_or(0);
                     return question;
                 },
             .taken = [&destination](const std::string& candidate) { return destination.taken(candidate); },
             .target_older = [] { return true; }},
            name);
    };
    // A failure without an entry of its own is reported under the archive's path. There is no
    // retry: the outcome is failed at once.
    placement.after_failure = [this, &target](const jobs::StepResult& failure) -> std::optional<jobs::Outcome> {
        add_failure(failure.entry.empty() ? target : failure.entry, failure.message);
        return jobs::Outcome::failed;
    };
    jobs::place_entry(destination, options_.name, placement, steps);
}

// Failures that concern one entry are recorded and return true, so that the rest is still packed.
// The stored path grows with the recursion: the source /home/docs is stored as docs, and its file
// a.txt as docs/a.txt.
bool ArchivePackJob::add(struct archive* a, const std::string& path, const std::string& stored)
{
    if (cancel_requested())
        return false;
    set_current_file(path);
    FileStatus st;
    if (const auto error = platform::link_status(path, st)) {
        add_failure(path, errno_text(error.value()));
        return true;
    }
    ArchiveEntry entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), stored.c_str());
    // The mask keeps the permission, set-id and sticky bits; the kind of entry is set separately
    // in each case below.
    archive_entry_set_perm(entry.get(), st.mode & 07777);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(st.mtime_seconds), st.mtime_nanoseconds);
    archive_entry_set_atime(entry.get(), static_cast<time_t>(st.atime_seconds), st.atime_nanoseconds);
    switch (st.type) {
    case FileType::regular: return add_file(a, entry.get(), path);
    case FileType::symlink: {
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        const std::string target = read_link(path);
        archive_entry_copy_symlink(entry.get(), target.c_str());
        archive_entry_set_size(entry.get(), 0);
        // libarchive's codes fall with severity: ARCHIVE_OK is 0, ARCHIVE_WARN -20, ARCHIVE_FAILED
        // -25. A warning therefore lets the job go on, and anything worse stops it.
        if (archive_write_header(a, entry.get()) < ARCHIVE_WARN)
            return false;
        add_files_done(1);
        return true;
    }
    case FileType::directory: {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_size(entry.get(), 0);
        if (archive_write_header(a, entry.get()) < ARCHIVE_WARN)
            return false;
        // The folder's own header is already written, so a folder that cannot be listed is still
        // stored, along with the reported failure.
        std::vector<platform::DirectoryEntry> children;
        if (const auto error = platform::directory_entries(path, children))
            add_failure(path, error.message());
        for (const auto& child : children) {
            if (is_temporary_name(child.name))
                continue;
            if (!add(a, platform::join_path(path, child.name), stored + "/" + child.name))
                return false;
        }
        return true;
    }
    case FileType::other:
        add_failure(path, "Skipped: device files, pipes and sockets are not packed");
        add_files_done(1);
        return true;
    }
    return true;
}

// An open error only skips the file, as nothing of it is in the archive yet. Once the header is
// written, its size has to be met, so the size comes from the status filled in by the open, not
// from the one add took earlier.
bool ArchivePackJob::add_file(struct archive* a, struct archive_entry* entry, const std::string& path)
{
    platform::UniqueFd in;
    FileStatus st;
    if (const auto error = platform::open_for_reading(path, true, in, st)) {
        add_failure(path, errno_text(error.value()));
        return true;
    }
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(st.size));
    if (archive_write_header(a, entry) < ARCHIVE_WARN)
        return false;
    // Exactly the size the header declares: a file that grows meanwhile is cut there,
    // one that shrinks is padded with zeros and reported.
    std::uint64_t left = st.size;
    while (left > 0) {
        if (cancel_requested())
            return false;
        std::size_t got = 0;
        if (const auto error = platform::read_some(in.get(), buffer_.data(),
                                                   static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size())),
                                                   got)) {
            // The header is already out and its data incomplete, so unlike an open error this ends
            // the whole job.
            add_failure(path, error.message());
            return false;
        }
        if (got == 0) {
            add_failure(path, "The file shrank while it was packed");
            std::fill(buffer_.begin(), buffer_.end(), '\0');
            while (left > 0) {
                // With a buffer of 1 MiB and 2.5 MiB left, this writes 1, 1 and 0.5 MiB of zeros.
                const auto pad = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
                if (archive_write_data(a, buffer_.data(), pad) < 0)
                    return false;
                left -= pad;
            }
            break;
        }
        if (archive_write_data(a, buffer_.data(), got) < 0)
            return false;
        left -= got;
        add_bytes_done(got);
        // Runs after the chunk is written and counted; a cancel made in it is seen before the next
        // read.
        if (options_.after_chunk)
            options_.after_chunk(got);
    }
    add_files_done(1);
    return true;
}

} // namespace qvl::archive
