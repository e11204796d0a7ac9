/*
 * Unpacks chosen members of an archive into a local folder. execute() gets a catalog that matches
 * the file, plan() turns the selection into a table keyed by entry ordinal, and a write budget is
 * set; then the entries are extracted, either by jumping to single zip members or by one walk over
 * the archive. Both ways end in extract_entry(), which has enter() create and open the parent
 * folder and then places a file, symbolic link or hard link through the shared placement steps.
 * Folder modes and times are applied last, because writing content would change them.
 */
#include "jobs/archive/archive_extract_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/placement.h"

namespace qvl::archive {
namespace {

using jobs::ExistingEntry;
using jobs::LocalDestination;
using jobs::Outcome;
using jobs::StepResult;

std::string_view parent_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True when `path` is `folder` or lies below it; everything lies below the root "".
bool within(std::string_view folder, std::string_view path)
{
    // The slash test after the prefix keeps "docs2/x" from counting as inside "docs".
    return folder.empty() || path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// Whether a link at `link` (a path below the destination) with `target` leads to a
// place inside the destination. Only "../" at the start may climb, and no further than
// the link's own depth: a ".." after a name could climb out of wherever that name, a
// link itself maybe, leads.
bool link_stays_inside(std::string_view link, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    // Depth is the number of folders above the link: for "a/b/l" the parent "a/b" has one slash
    // and counts 2. A target "../../x" then has 2 climbs and passes, "../../../x" has 3 and fails,
    // and "../x/../y" is refused at the ".." after a name.
    std::size_t depth = 0;
    for (const char c : parent_of(link))
        depth += c == '/';
    if (!parent_of(link).empty())
        ++depth;
    std::size_t ups = 0;
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        const auto part = target.substr(start, end - start);
        if (part == "..") {
            if (named)
                return false;
            ++ups;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = end + 1;
    }
    return ups <= depth;
}

timespec to_timespec(std::int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division rounds towards zero, so a time before the epoch can leave a negative remainder,
    // which timespec does not allow: -1 ns becomes -1 s plus 999,999,999 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        --ts.tv_sec;
    }
    return ts;
}

// Repeats after short writes and interrupted calls until all bytes are out. Writing at explicit
// offsets leaves the gaps between a sparse member's blocks as holes.
std::error_code write_at(int fd, const char* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return {errno, std::generic_category()};
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return {};
}

std::string size_text(std::uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

} // namespace

ArchiveExtractJob::ArchiveExtractJob(ExtractOptions options, std::shared_ptr<jobs::JobQuestions> questions)
    : options_(std::move(options))
    , resolver_(*this, std::move(questions),
                [this](const std::string& entry, const std::string& reason) { add_failure(entry, reason); })
{
}

ArchiveExtractJob::~ArchiveExtractJob()
{
    // A vector does not promise to destroy its elements from back to front, and the open folders
    // need that order.
    unwind(0);
}

std::string ArchiveExtractJob::display(const ArchiveMember& member) const
{
    return platform::join_path(options_.archive_path, member.path);
}

void ArchiveExtractJob::execute()
{
    catalog_ = options_.catalog;
    // The caller's catalog is reused only for the same, unchanged archive; ordinals from an older
    // state could point at the wrong entries. The shared pointer also keeps alive the members that
    // wanted_ points to.
    if (!catalog_ || catalog_->archive_path() != options_.archive_path || catalog_->stale()) {
        std::string error;
        catalog_ = ArchiveCatalog::read(options_.archive_path, error, &cancel_flag());
        if (!catalog_) {
            if (!cancel_requested())
                add_failure(options_.archive_path, error);
            return;
        }
    }
    if (!plan(*catalog_))
        return;

    // The most this job writes: the free space less a margin, and a multiple of the
    // archive's size, whichever is less.
    std::uint64_t by_space = UINT64_MAX;
    // When the free space cannot be learnt, by_space stays at its maximum and the ratio limit
    // alone counts.
    if (std::uint64_t free = 0; !platform::free_space(options_.destination, free))
        by_space = free > options_.limits.free_space_margin ? free - options_.limits.free_space_margin : 0;
    std::uint64_t by_ratio = options_.limits.max_output.value_or(0);
    if (!options_.limits.max_output) {
        // The division tests for overflow before multiplying, with the ratio taken as at least 1
        // to avoid dividing by zero. At a ratio of 100, a 5 MiB archive may write 500 MiB, or the
        // floor if that is higher.
        const std::uint64_t size = catalog_->identity().size;
        by_ratio = size > UINT64_MAX / std::max<std::uint64_t>(options_.limits.ratio, 1)
            ? UINT64_MAX
            : std::max(size * options_.limits.ratio, options_.limits.ratio_floor);
    }
    budget_ = std::min(by_space, by_ratio);
    budget_is_free_space_ = by_space < by_ratio;

    stack_.push_back({"", {}, std::make_unique<LocalDestination>(options_.destination, 0700)});
    if (!stack_.front().destination->identity()) {
        add_failure(options_.destination, "Cannot open the destination folder");
        return;
    }
    // A few members of a zip are read where they are, without the walk over the others.
    const bool direct = catalog_->kind() == ArchiveKind::zip && wanted_.size() * 8 <= catalog_->entry_count()
        && extract_zip_members();
    // A false result comes before any member was extracted, so the full pass can start over
    // without doing anything twice.
    if (!direct)
        extract_in_one_pass();
    unwind(0);
    stamp_folders();
    kept_.clear();
    if (password_) {
        std::fill(password_->begin(), password_->end(), '\0');
        password_.reset();
    }
}

// Walks the headers in archive order and extracts those whose ordinal is wanted. It ends once all
// wanted entries were met, so the rest of the archive is not read.
void ArchiveExtractJob::extract_in_one_pass()
{
    ArchiveInput input;
    if (const auto error = input.open(options_.archive_path, [this] { return passphrase(); }); !error.empty()) {
        add_failure(options_.archive_path, error);
        return;
    }
    struct archive* a = input.get();
    std::size_t remaining = wanted_.size();
    bool stopped = false;
    struct archive_entry* entry = nullptr;
    // A member rather than a local, because passphrase() uses it to know which entry asks. It has
    // to count unwanted headers as well, as the catalog did.
    for (ordinal_ = 0; remaining > 0 && !cancel_requested(); ++ordinal_) {
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            add_failure(options_.archive_path, "The archive is damaged: " + input.error_text());
            stopped = true;
            break;
        }
        const auto found = wanted_.find(ordinal_);
        if (found == wanted_.end())
            continue;
        --remaining;
        // The entry must be the member the table holds at that place.
        if (catalog_->kind() != ArchiveKind::single) {
            // A single compressed file is exempt from this check: the catalog made its name up
            // from the archive's own name.
            const char* stored = archive_entry_pathname(entry);
            if (!stored)
                stored = archive_entry_pathname_utf8(entry);
            if (!stored || member_path(stored) != found->second.member->path) {
                add_failure(options_.archive_path, "The archive changed while it was read");
                stopped = true;
                break;
            }
        }
        if (extract_entry(a, entry, found->second) == Pass::stop) {
            stopped = true;
            break;
        }
    }
    if (remaining > 0 && !stopped && !cancel_requested())
        add_failure(options_.archive_path, "The archive ends before all of its members were read");
}

// Opens the archive anew at the place of each wanted member. Returns false if the offsets cannot
// be used or the first member does not open as expected, which tells execute() to fall back on the
// full pass; later failures concern one member each.
bool ArchiveExtractJob::extract_zip_members()
{
    const auto offsets = zip_member_offsets(options_.archive_path);
    if (!offsets || offsets->size() != catalog_->entry_count())
        return false;
    bool first = true;
    for (const auto& [ordinal, wanted] : wanted_) {
        if (cancel_requested())
            break;
        ArchiveInput input;
        ordinal_ = ordinal;
        std::string error
            = input.open_zip_member(options_.archive_path, (*offsets)[ordinal], [this] { return passphrase(); });
        struct archive_entry* entry = nullptr;
        if (error.empty() && archive_read_next_header(input.get(), &entry) < ARCHIVE_WARN)
            error = input.error_text();
        if (error.empty()) {
            const char* stored = archive_entry_pathname(entry);
            if (!stored)
                stored = archive_entry_pathname_utf8(entry);
            if (!stored || member_path(stored) != wanted.member->path)
                error = "The archive changed while it was read";
        }
        if (!error.empty()) {
            // The directory did not lead to the member: the walk over all of them decides.
            if (first)
                return false;
            add_failure(display(*wanted.member), error);
            continue;
        }
        first = false;
        if (extract_entry(input.get(), entry, wanted) == Pass::stop)
            break;
    }
    return true;
}

// Expands the selection into wanted_, with each member's path made relative to options_.folder,
// and counts the totals for the progress. Returns false when no entry is left to extract.
bool ArchiveExtractJob::plan(const ArchiveCatalog& catalog)
{
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& path : options_.members) {
        if (!within(options_.folder, path) || path == options_.folder
            || (!catalog.find(path) && !catalog.is_folder(path))) {
            add_failure(platform::join_path(options_.archive_path, path), "The member is not in the archive");
            continue;
        }
        // With folder "docs", cut is 5 and "docs/a/b" becomes "a/b"; without a folder nothing is
        // cut.
        const std::size_t cut = options_.folder.empty() ? 0 : options_.folder.size() + 1;
        catalog.visit_tree(path, [&](const ArchiveMember& member) {
            // Implied folders have no entry to wait for; enter() makes them when a member below
            // needs them.
            if (member.ordinal != ArchiveMember::no_entry)
                wanted_[member.ordinal] = {&member, member.path.substr(cut)};
            if (member.type == MemberType::hardlink && !member.link_target.empty())
                link_targets_.insert(member.link_target);
            if (!member.is_folder()) {
                ++files;
                bytes += member.type == MemberType::file ? member.size : 0;
            }
        });
    }
    add_totals(files, bytes);
    set_totals_known();
    return !wanted_.empty();
}

void ArchiveExtractJob::unwind(std::size_t depth)
{
    // Deepest first: a folder below gives its handle back to the one above.
    while (stack_.size() > depth)
        stack_.pop_back();
}

// Opens the folder at a relative path, creating missing levels, and returns null if a level was
// skipped or failed. With "a/b" open and "a/c" wanted, "a/b" is popped, "a" stays open and only
// "c" is added. The pointer is good until a later call pops that level.
LocalDestination* ArchiveExtractJob::enter(const std::string& relative)
{
    while (stack_.size() > 1 && !within(stack_.back().relative, relative))
        unwind(stack_.size() - 1);
    while (stack_.back().relative != relative) {
        const std::string& base = stack_.back().relative;
        const std::size_t start = base.empty() ? 0 : base.size() + 1;
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string child = relative.substr(0, end);
        std::string name = relative.substr(start, end - start);
        // A folder skipped once stays skipped, so the user is not asked again for each member
        // below it.
        if (skipped_.count(child))
            return nullptr;
        LocalDestination& parent = *stack_.back().destination;
        // The name on disk can differ from the archive's after a conflict was settled; later
        // visits must go to that same folder.
        if (const auto found = placed_.find(child); found != placed_.end()) {
            name = found->second;
        } else {
            const std::string full = options_.folder.empty() ? child : options_.folder + "/" + child;
            const ArchiveMember* member = catalog_->find(full);
            ArchiveMember implied;
            if (!member) {
                implied.path = full;
                implied.type = MemberType::folder;
                implied.implied = true;
                member = &implied;
            }
            const std::string source = display(*member);
            set_current_file(source);
            bool made = false;
            const auto placed = jobs::place_folder(
                parent, name, steps_for(*member, source, parent),
                [&](const ExistingEntry& existing, const std::string& existing_name) {
                    // A folder of the same name is merged into; a link to one is not
                    // followed, as it could lead anywhere.
                    if (!existing.is_dir)
                        return StepResult::failure("A link stands where the folder " + existing_name
                                                       + " goes: it is not followed",
                                                   false, parent.path_of(existing_name));
                    return StepResult::ok();
                },
                made);
            if (placed != Outcome::done) {
                skipped_.insert(child);
                return nullptr;
            }
            placed_[child] = name;
            // Folders that were there before and are merged into keep their own mode and times.
            if (made) {
                FolderStamp stamp;
                for (std::size_t level = 1; level < stack_.size(); ++level)
                    stamp.names.push_back(stack_[level].name);
                stamp.names.push_back(name);
                // A stated mode of 0 falls back to 0755, the mode of an implied folder; implied
                // folders also record no time.
                stamp.mode = member->implied ? 0755 : (member->mode & 07777);
                if (stamp.mode == 0 && !member->implied)
                    stamp.mode = 0755;
                if (!member->implied)
                    stamp.modified_ns = member->modified_ns;
                stamps_.push_back(std::move(stamp));
            }
        }
        auto destination = std::make_unique<LocalDestination>(parent, name, 0700);
        if (!destination->identity()) {
            const auto problem = destination->moved();
            add_failure(parent.path_of(name), problem ? problem->message : "Cannot open the folder");
            skipped_.insert(child);
            return nullptr;
        }
        stack_.push_back({std::move(child), std::move(name), std::move(destination)});
    }
    return stack_.back().destination.get();
}

// Builds the callbacks with which the placement code handles a conflict, a skip or a failure. They
// capture their arguments by reference, so the result must not be used after these are gone.
jobs::PlacementSteps ArchiveExtractJob::steps_for(const ArchiveMember& member, const std::string& source,
                                                  LocalDestination& folder)
{
    jobs::PlacementSteps steps;
    steps.halted = [this] { return cancel_requested(); };
    steps.resolve = [this, &member, &source, &folder](const ExistingEntry& existing, std::string& name) {
        const bool is_dir = member.is_folder();
        return resolver_.resolve(
            {.source = source,
             .source_is_dir = is_dir,
             .target_is_dir = existing.is_dir,
             .question =
                 [&] {
                     jobs::ConflictQuestion question;
                     question.source = source;
                     question.target = folder.path_of(name);
                     question.source_is_dir = is_dir;
                     // Here a link to a folder is shown to the user as a folder, while the rule
                     // above uses is_dir, which is false for such a link.
                     question.target_is_dir = existing.leads_to_dir;
                     question.source_size = is_dir ? 0 : member.size;
                     question.target_size = existing.size;
                     question.source_modified_ns = member.modified_ns;
                     question.target_modified_ns = existing.modified_ns.value_or(0);
                     return question;
                 },
             .taken = [&folder](const std::string& candidate) { return folder.taken(candidate); },
             .target_older = [&] { return existing.modified_ns.value_or(0) < member.modified_ns; }},
            name);
    };
    // A skipped file or link still counts as done, so the progress can reach the totals of plan();
    // folders were not counted there.
    if (!member.is_folder()) {
        steps.skipped = [this, &member] {
            add_files_done(1);
            add_bytes_done(member.type == MemberType::file ? member.size : 0);
        };
    }
    steps.after_failure = [this, &source](const StepResult& failure) -> std::optional<Outcome> {
        // An empty result asks for another try. Retrying is offered as possible only where it can
        // help and the job is not being cancelled.
        if (resolver_.retry_after_error(failure.entry.empty() ? source : failure.entry, failure.message,
                                        failure.retry_can_help && !cancel_requested()))
            return std::nullopt;
        return Outcome::failed;
    };
    return steps;
}

// Sends one entry to the writer for its type. Pass::stop comes back only from write_file(), when
// the archive cannot be read further or the budget is spent.
ArchiveExtractJob::Pass ArchiveExtractJob::extract_entry(struct archive* a, struct archive_entry* entry,
                                                         const Wanted& wanted)
{
    const ArchiveMember& member = *wanted.member;
    set_current_file(display(member));
    if (member.is_folder()) {
        enter(wanted.relative);
        return Pass::go_on;
    }
    if (member.type == MemberType::other) {
        add_failure(display(member), "Skipped: device files, pipes and sockets are not extracted");
        add_files_done(1);
        return Pass::go_on;
    }
    LocalDestination* folder = enter(std::string(parent_of(wanted.relative)));
    if (!folder) {
        add_files_done(1);
        add_bytes_done(member.type == MemberType::file ? member.size : 0);
        return Pass::go_on;
    }
    const std::string name(name_of(wanted.relative));
    Pass pass = Pass::go_on;
    switch (member.type) {
    case MemberType::symlink: write_symlink(wanted, *folder, name); break;
    case MemberType::hardlink: write_hardlink(wanted, *folder, name); break;
    default: write_file(a, entry, wanted, *folder, name, pass); break;
    }
    return pass;
}

// Writes the data into a pending file and then installs it under the final name. The write step
// may be called again, after a conflict or a failed install; filled makes such a call skip the
// reading and only install anew under the name it is given.
jobs::Outcome ArchiveExtractJob::write_file(struct archive* a, struct archive_entry* entry, const Wanted& wanted,
                                            LocalDestination& folder, const std::string& name, Pass& pass)
{
    const ArchiveMember& member = *wanted.member;
    const std::string source = display(member);
    platform::PendingFile file;
    bool filled = false;
    std::uint64_t copied = 0;
    jobs::EntrySteps steps;
    steps.write = [&](const std::string& current, bool replace) -> StepResult {
        if (!filled) {
            StepResult problem;
            file = folder.create_file(current, problem);
            if (!file)
                return problem;
            // The data can be read once only: from here on a failure is final.
            filled = true;
            std::uint64_t end = 0;
            for (;;) {
                if (cancel_requested())
                    return StepResult::finish(Outcome::cancelled);
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                const int status = archive_read_data_block(a, &block, &size, &offset);
                if (status == ARCHIVE_EOF)
                    break;
                if (status < ARCHIVE_WARN) {
                    const char* text = archive_error_string(a);
                    // A fatal error makes the archive unusable for later entries as well; a lesser
                    // one costs only this member.
                    if (status == ARCHIVE_FATAL)
                        pass = Pass::stop;
                    return StepResult::failure(text && *text ? text : "The member's data cannot be read", false);
                }
                // written_ runs over all members. With a budget of 100 and 90 written, a block of
                // 10 passes and one of 11 does not; the min keeps the subtraction from wrapping
                // below zero.
                if (size > budget_ - std::min(budget_, written_)) {
                    add_failure(options_.archive_path,
                                budget_is_free_space_
                                    ? "Extraction stopped: the archive expands to more than the free space of the destination"
                                    : "Extraction stopped: the archive expands to more than " + size_text(budget_)
                                          + ", far beyond its own size");
                    pass = Pass::stop;
                    cancel();
                    return StepResult::finish(Outcome::failed);
                }
                if (const auto error = write_at(file.fd(), static_cast<const char*>(block), size,
                                                static_cast<std::uint64_t>(offset)))
                    return StepResult::failure("Cannot write: " + jobs::errno_text(error.value()), false);
                written_ += size;
                copied += size;
                // The furthest byte reached, not the sum of the sizes: gaps between blocks count
                // towards the file's length.
                end = std::max(end, static_cast<std::uint64_t>(offset) + size);
                add_bytes_done(size);
                if (options_.after_chunk)
                    options_.after_chunk(size);
            }
            if (archive_entry_size_is_set(entry)) {
                // With 4096 bytes declared and data ending at 1000, a sparse member is taken as
                // 4096 long, while another fails as incomplete.
                const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
                // A sparse member may end in a hole that no block covers.
                if (end < declared && archive_entry_sparse_count(entry) > 0)
                    end = declared;
                else if (end != declared)
                    return StepResult::failure("The member's data does not match its declared size ("
                                                   + std::to_string(end) + " bytes, not " + std::to_string(declared)
                                                   + ")",
                                               false);
            }
            // Extends the file over a hole at its end. Bits above 0777, such as set-user-ID, are
            // dropped, and a mode of 0 becomes 0644.
            if (::ftruncate(file.fd(), static_cast<off_t>(end)) != 0
                || ::fchmod(file.fd(), (member.mode & 0777) ? (member.mode & 0777) : 0644) != 0) {
                return StepResult::failure("Cannot write: " + jobs::errno_text(errno), false);
            }
            const timespec times[2] = {to_timespec(member.modified_ns), to_timespec(member.modified_ns)};
            if (::futimens(file.fd(), times) != 0)
                return StepResult::failure("Cannot set the file's time: " + jobs::errno_text(errno), false);
        }
        platform::UniqueFd kept;
        // Duplicated before the file is installed, so that a hard link can later reach this very
        // file whatever name it was given; stored only once the install has succeeded.
        if (link_targets_.count(member.path))
            kept.reset(::dup(file.fd()));
        const StepResult result = folder.install_file(file, current, replace);
        if (result.kind == StepResult::Kind::done) {
            add_files_done(1);
            if (kept)
                kept_[member.path] = std::move(kept);
        }
        return result;
    };
    const auto steps_here = steps_for(member, source, folder);
    const Outcome outcome = jobs::place_entry(folder, name, steps_here, steps);
    // Bytes were counted while they were read, so a file that failed or was cancelled takes its
    // own back.
    if (outcome != Outcome::done && outcome != Outcome::skipped)
        remove_bytes_done(copied);
    return outcome;
}

// Links need no archive data, so the write step can be repeated in full. Each try makes the link
// under a temporary name, which install_link() then puts in place.
jobs::Outcome ArchiveExtractJob::write_symlink(const Wanted& wanted, LocalDestination& folder, const std::string& name)
{
    const ArchiveMember& member = *wanted.member;
    const std::string source = display(member);
    // Judged by the path below the destination, as the archive's outer folders are not recreated.
    // Extracted from folder "a", the member "a/l" lands as "l", where a target "../x" is refused.
    if (!link_stays_inside(wanted.relative, member.link_target)) {
        add_failure(source, "Skipped: the link leads outside the folder it is extracted to (" + member.link_target + ")");
        add_files_done(1);
        return Outcome::skipped;
    }
    jobs::EntrySteps steps;
    steps.write = [&](const std::string& current, bool replace) -> StepResult {
        if (auto moved = folder.moved())
            return *moved;
        const std::string temp = folder.temporary_for(current);
        if (::symlink(member.link_target.c_str(), temp.c_str()) != 0)
            return StepResult::failure("Cannot create the link: " + jobs::errno_text(errno));
        // The times go on the link itself, not its target, and a failure to set them does not fail
        // the link.
        const timespec times[2] = {to_timespec(member.modified_ns), to_timespec(member.modified_ns)};
        ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return install_link(folder, temp, current, replace);
    };
    return jobs::place_entry(folder, name, steps_for(member, source, folder), steps);
}

// Last step for both link kinds. A failed install discards the temporary link before the result
// goes back for a possible retry.
StepResult ArchiveExtractJob::install_link(jobs::LocalDestination& folder, const std::string& temp,
                                        const std::string& name, bool replace)
{
    const StepResult result = folder.install(temp, name, replace);
    if (result.kind != StepResult::Kind::done)
        folder.discard(temp);
    else
        add_files_done(1);
    return result;
}

// Links to a file written earlier in this run, found by its member path in kept_. A target that
// was not selected, was skipped or comes later in the archive is not there, and the link is
// reported instead.
jobs::Outcome ArchiveExtractJob::write_hardlink(const Wanted& wanted, LocalDestination& folder, const std::string& name)
{
    const ArchiveMember& member = *wanted.member;
    const std::string source = display(member);
    const auto target = member.link_target.empty() ? kept_.end() : kept_.find(member.link_target);
    if (target == kept_.end()) {
        add_failure(source, member.link_target.empty()
                                ? "Skipped: the hard link leads outside the archive"
                                : "Skipped: the hard link's target " + member.link_target
                                      + " is not among the members extracted");
        add_files_done(1);
        return Outcome::skipped;
    }
    const int target_fd = target->second.get();
    jobs::EntrySteps steps;
    steps.write = [&](const std::string& current, bool replace) -> StepResult {
        if (auto moved = folder.moved())
            return *moved;
        const std::string temp = folder.temporary_for(current);
        // Going through /proc and following its link ties the new name to the open file itself, so
        // it works even if the target was renamed or placed under another name.
        const std::string from = "/proc/self/fd/" + std::to_string(target_fd);
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return StepResult::failure("Cannot create the hard link: " + jobs::errno_text(errno));
        return install_link(folder, temp, current, replace);
    };
    return jobs::place_entry(folder, name, steps_for(member, source, folder), steps);
}

// Reopens each folder recorded by enter(), walking from the destination one name at a time, and
// applies its mode and time. A failure is reported for that folder and the others go on.
void ArchiveExtractJob::stamp_folders()
{
    // Deepest first, after all content: adding entries changes a folder's times.
    std::stable_sort(stamps_.begin(), stamps_.end(),
                     [](const FolderStamp& a, const FolderStamp& b) { return a.names.size() > b.names.size(); });
    // The order matters for modes too: a parent first given a mode without search permission would
    // bar the way to the folders inside it.
    for (const auto& stamp : stamps_) {
        platform::UniqueFd fd;
        std::error_code error = platform::open_folder(options_.destination, fd);
        for (const auto& name : stamp.names) {
            if (error)
                break;
            platform::UniqueFd next;
            error = platform::open_folder_at(fd.get(), name, false, next);
            fd = std::move(next);
        }
        bool ok = !error && ::fchmod(fd.get(), stamp.mode) == 0;
        if (ok && stamp.modified_ns) {
            const timespec times[2] = {to_timespec(*stamp.modified_ns), to_timespec(*stamp.modified_ns)};
            ok = ::futimens(fd.get(), times) == 0;
        }
        if (!ok) {
            std::string path = options_.destination;
            for (const auto& name : stamp.names)
                path = platform::join_path(path, name);
            add_failure(path, "Cannot set the folder's permissions or times");
        }
    }
}

// Called by libarchive when an entry needs a password, and again if the last answer did not fit.
// Say "x" was given for entry 4: entry 7 first gets "x" unasked, and only a second call for 7 asks
// the user. The text returned belongs to password_ and holds until that is replaced.
const char* ArchiveExtractJob::passphrase()
{
    // The password given is tried on every later member; the user is asked again only
    // when it failed on the member at hand.
    if (password_ && password_ordinal_ != ordinal_) {
        password_ordinal_ = ordinal_;
        return password_->c_str();
    }
    if (!options_.ask_password || cancel_requested())
        return nullptr;
    const ArchiveMember* member = catalog_->member_at(ordinal_);
    auto answer = options_.ask_password({options_.archive_path, member ? member->path : std::string(),
                                         password_.has_value()});
    if (!answer) {
        cancel();
        return nullptr;
    }
    if (password_)
        std::fill(password_->begin(), password_->end(), '\0');
    password_ = std::move(*answer);
    // Marks the password as tried for this entry, so that the next call for it asks again.
    password_ordinal_ = ordinal_;
    return password_->c_str();
}

} // namespace qvl::archive
