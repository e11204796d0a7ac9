/*
 * Copies or moves files and folders between this machine and a server, in either direction. The
 * job opens the connection, checks the destination, walks the sources into trees of nodes and only
 * then transfers those trees. Each node is placed through place_entry or place_folder, which call
 * back into the steps built here for conflicts, skips, failures and the writing itself. A node's
 * complete flag is first set by the walk and later decides whether a move may remove the source
 * folder. Failures are counted as they are recorded, which lets the walk notice trouble further
 * down and lets the summary tell the lost connection from the entries' failures.
 */
#include "jobs/remote_transfer_job.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "jobs/entry_names.h"
#include "jobs/local_destination.h"
#include "jobs/remote_destination.h"
#include "jobs/remote_walk.h"

namespace qvl::jobs {
namespace {

// The partial file is written through the destination folder's open handle, a path the
// user never chose: a message that names it names the folder's own path instead.
std::string named_where_shown(std::string message, const std::string& temp, const LocalDestination& destination)
{
    const std::string shown = destination.path_of(platform::final_component(temp));
    // The search resumes behind the inserted text, so a shown path that itself contains temp
    // cannot keep the loop running.
    for (std::size_t at = message.find(temp); at != std::string::npos; at = message.find(temp, at + shown.size()))
        message.replace(at, temp.size(), shown);
    return message;
}

constexpr std::int64_t ns_per_second = 1'000'000'000;

std::optional<std::int64_t> to_ns(const std::optional<std::int64_t>& seconds)
{
    if (!seconds)
        return std::nullopt;
    return *seconds * ns_per_second;
}

std::int64_t whole_seconds(std::int64_t ns)
{
    // Rounds down, also below zero, where plain division would round towards zero: 1,500,000,000
    // ns gives 1, and -1 ns gives 0 - 1 = -1.
    return ns / ns_per_second - (ns % ns_per_second < 0 ? 1 : 0);
}

} // namespace

// The resolver reports through fail, so the failures it records advance failure_count_ too. The
// walk and connection_failure_ both depend on that count.
RemoteTransferJob::RemoteTransferJob(RemoteTransferOptions options, std::shared_ptr<JobQuestions> questions)
    : options_(std::move(options))
    , resolver_(*this, std::move(questions),
                [this](const std::string& entry, const std::string& reason) { fail(entry, reason); })
{
}

RemoteTransferJob::~RemoteTransferJob() = default;

std::string RemoteTransferJob::summary() const
{
    const auto transferred = files_transferred();
    std::string text = transferred == 0 ? "No files transferred"
        : transferred == 1              ? "1 file transferred, size verified"
                                        : std::to_string(transferred) + " files transferred, sizes verified";
    if (const auto skipped = files_skipped())
        text += "; " + std::to_string(skipped) + " skipped";
    if (cancel_requested())
        text += "; cancelled";
    const auto failures = this->failures();
    // The lost connection is in the list but is no entry's failure: with four failures, one of
    // them the connection's, the text says "3 failed".
    const std::size_t entry_failures = failures.size() - (connection_failure_ ? 1 : 0);
    if (entry_failures > 0) {
        text += "; " + std::to_string(entry_failures) + " failed";
        bool first = true;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            // While connection_failure_ is empty it equals no index, so nothing is left out.
            if (i == connection_failure_)
                continue;
            // Gives a colon before the first failure and a semicolon before later ones, as in "; 2
            // failed: a: reason; b: reason".
            text += std::exchange(first, false) ? ": " : "; ";
            if (!failures[i].entry.empty())
                text += failures[i].entry + ": ";
            text += failures[i].reason;
        }
    }
    // The lost connection once, after the entries it cost.
    if (connection_failure_ && *connection_failure_ < failures.size()) {
        // A copy, because the first letter is made small to read on within the sentence; the
        // recorded failure keeps its own form.
        std::string reason = failures[*connection_failure_].reason;
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        text += "; " + reason;
    }
    // A few are named; a tree full of such links would otherwise fill the box.
    constexpr std::size_t links_named = 5;
    for (std::size_t i = 0; i < links_skipped_.size() && i < links_named; ++i)
        text += "; skipped " + links_skipped_[i] + ": a link back to a folder already copied";
    // With seven skipped links, five are named above and this adds "2 more".
    if (links_skipped_.size() > links_named)
        text += "; " + std::to_string(links_skipped_.size() - links_named)
            + " more links back to folders already copied skipped";
    if (hidden_entries_unknown_)
        text += "; the server refused \"LIST -a\", so entries whose names begin with a dot may have been left out";
    return text;
}

void RemoteTransferJob::execute()
{
    // A move removes what it walked: it must see links as links.
    remote_ = job_connection(options_.connection, options_.host_key_question, options_.known_hosts_file,
                             options_.move);
    set_current_file(options_.destination);
    if (const auto opened = remote_->open(); !opened) {
        fail(connection_label(), opened.error().description);
        return;
    }
    const DisconnectAtEnd disconnect_at_end{*remote_};

    const bool upload_job = options_.direction == TransferDirection::upload;
    const std::string& destination = options_.destination;
    if (upload_job) {
        const auto status = remote_->stat(destination);
        // The status itself is tested before its contents are read. A failed request, a missing
        // path and a path that is no folder each get their own reason below.
        if (!status || !status->exists || !status->is_dir) {
            fail(destination, !status            ? status.error().description
                                  : status->exists ? "Not a folder on the server"
                                                   : "No such folder on the server");
            return;
        }
    } else {
        platform::FileStatus st;
        if (const auto error = platform::status(destination, st)) {
            fail(destination, errno_text(error.value()));
            return;
        }
        if (st.type != platform::FileType::directory) {
            fail(destination, errno_text(ENOTDIR));
            return;
        }
    }

    // The walk comes first: it gives the totals, and each remote folder is listed once.
    std::vector<Node> plan;
    for (const auto& source : options_.sources) {
        if (halted())
            break;
        set_current_file(source);
        const std::string name(platform::final_component(source));
        // The last part of the path becomes the entry's name at the destination, so a source
        // without a usable one is refused before anything is walked.
        if (!valid_entry_name(name)) {
            fail(source, "This entry cannot be transferred by its path");
            continue;
        }
        std::optional<Node> node;
        if (upload_job) {
            // A fresh list for each source: it holds only the folders between that source and the
            // one being read.
            std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors;
            node = scan_local(source, ancestors);
        } else {
            auto status = remote_->stat(source);
            // The server is asked again for as long as on_error allows it. Once it does not, this
            // source is passed over and the next one is tried.
            while (!status && on_error(source, status.error().description))
                status = remote_->stat(source);
            if (!status)
                continue;
            if (!status->exists) {
                fail(source, "No such file or folder on the server");
                continue;
            }
            // Only a selected entry has its time from the start, since its status was just read.
            // Entries found below it carry none until a conflict needs it.
            node = scan_remote(source, name, status->is_dir, status->size, to_ns(status->modified), 0);
        }
        if (node)
            plan.push_back(std::move(*node));
    }
    set_totals_known();

    RemoteDestination remote_destination(*remote_, destination);
    LocalDestination local_destination(destination, 0777);
    // Read once for all the selected entries. Without this listing conflicts could not be seen, so
    // the job ends if it cannot be had.
    if (upload_job && !plan.empty() && !halted() && !read_remote_entries(remote_destination))
        return;
    for (const auto& node : plan) {
        if (halted())
            break;
        // An upload is told by its argument whether to remove the source; a download works that
        // out from the options and links_entered_.
        if (upload_job)
            upload(node, remote_destination, options_.move);
        else
            download(node, local_destination);
    }
}

// ---- The walk ---------------------------------------------------------------------------

std::optional<RemoteTransferJob::Node> RemoteTransferJob::scan_local(const std::string& path,
                                                                     std::vector<std::pair<std::uint64_t, std::uint64_t>>& ancestors)
{
    platform::FileStatus entry;
    // Looks at the entry itself, without following a link. A link is followed further down for its
    // type, size and time, while is_link remembers that a move has to remove the link and not its
    // target.
    if (const auto error = platform::link_status(path, entry)) {
        fail(path, errno_text(error.value()));
        return std::nullopt;
    }
    platform::FileStatus st = entry;
    const bool is_link = entry.type == platform::FileType::symlink;
    if (is_link) {
        if (const auto error = platform::status(path, st)) {
            // A link whose target is missing has nothing to transfer; a link loop is a failure.
            if (error != std::errc::no_such_file_or_directory)
                fail(path, errno_text(error.value()));
            return std::nullopt;
        }
    }
    Node node;
    node.path = path;
    node.name = platform::final_component(path);
    node.is_link = is_link;
    node.modified_ns = st.modified_ns();
    if (st.type == platform::FileType::regular) {
        node.size = st.size;
        // Totals grow during the walk, before any conflict is known. Files skipped later are
        // therefore counted as done by skip_tree.
        add_totals(1, node.size);
        return node;
    }
    // Pipes, sockets and devices are left out, as the local copy does.
    if (st.type != platform::FileType::directory)
        return std::nullopt;
    node.is_dir = true;
    // Only the folders above this one are compared. Two links side by side to the same folder are
    // both copied; a link to a folder that contains it would never end and is a failure.
    const std::pair<std::uint64_t, std::uint64_t> id{st.device, st.inode};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        fail(path, "File system loop: a link leads back to a folder that contains it");
        return std::nullopt;
    }
    std::vector<platform::DirectoryEntry> entries;
    if (const auto error = platform::directory_entries(path, entries)) {
        fail(path, error.message());
        // The folder stays in the plan without children. It is still made on the server, but being
        // incomplete it is not removed from here by a move.
        node.complete = false;
        return node;
    }
    ancestors.push_back(id);
    for (const auto& child_entry : entries) {
        if (halted()) {
            node.complete = false;
            break;
        }
        // Comparing the count before and after the call catches a failure at any depth: if it goes
        // from 2 to 3 three levels down, each folder on the way up to the selected one becomes
        // incomplete.
        const auto failures_before = failure_count_;
        auto child = scan_local(join_path(path, child_entry.name), ancestors);
        if (failure_count_ != failures_before)
            node.complete = false;
        if (child)
            node.children.push_back(std::move(*child));
    }
    // Taken off again on the way out, so that a sibling folder is not compared with one that does
    // not contain it.
    ancestors.pop_back();
    return node;
}

// Builds the node for one server entry and calls itself for what a folder holds. A file costs no
// request here, as its size comes from the listing of its folder or, for a selected entry, from
// its status.
std::optional<RemoteTransferJob::Node> RemoteTransferJob::scan_remote(const std::string& path, const std::string& name,
                                                                      bool is_dir, std::uint64_t size,
                                                                      std::optional<std::int64_t> modified_ns,
                                                                      std::size_t depth)
{
    Node node;
    node.path = path;
    node.name = name;
    node.is_dir = is_dir;
    node.modified_ns = modified_ns;
    if (!is_dir) {
        node.size = size;
        add_totals(1, size);
        return node;
    }
    set_current_file(path);
    // Comes before the listing, so a folder reached again is never listed a second time. It yields
    // no node and counts as a skipped link, not as a failure.
    if (!enter_folder(path))
        return std::nullopt;
    std::vector<FileInfo> entries;
    // Ends with a listing or when no further try is wanted. In the latter case the folder stays in
    // the plan, empty and incomplete.
    for (;;) {
        auto listing = remote_->list(path);
        if (listing) {
            entries = std::move(*listing);
            break;
        }
        if (!on_error(path, listing.error().description)) {
            node.complete = false;
            return node;
        }
    }
    // A move must not remove a folder that may still hold what the listing left out.
    if (remote_->listings_may_hide_entries()) {
        hidden_entries_unknown_ = true;
        node.complete = false;
    }
    for (const auto& entry : entries) {
        if (halted()) {
            node.complete = false;
            break;
        }
        const std::string child_name = entry.name;
        // The server chooses these names: none may reach outside the local destination.
        if (!valid_entry_name(child_name)) {
            fail(path, "The server lists an entry whose name cannot be used: \"" + child_name + "\"");
            node.complete = false;
            continue;
        }
        const std::string child_path = join_path(path, child_name);
        // The selected folder is at depth 0, so its direct entries are tested at depth 1, before
        // any request is made for them.
        if (const auto refusal = RemoteWalkRule::too_deep(entry, depth + 1)) {
            fail(child_path, *refusal);
            node.complete = false;
            continue;
        }
        // Known by its text before the server is asked what the folder is.
        if (RemoteWalkRule::loop(path, entry)) {
            skip_link(child_path);
            node.complete = false;
            continue;
        }
        const auto failures_before = failure_count_;
        // Skipped links are watched besides failures: they add nothing to failure_count_, yet
        // leave something on the server that a move must not take for transferred.
        const auto links_before = links_skipped_.size();
        auto child = scan_remote(child_path, child_name, entry.is_dir, entry.is_dir ? 0 : entry.size, std::nullopt,
                                 depth + 1);
        if (failure_count_ != failures_before || links_skipped_.size() != links_before)
            node.complete = false;
        if (child) {
            // The call above is not told about links, so the parent sets the mark from its
            // listing. download_folder needs it to remove the link and not a folder.
            child->is_link = entry.is_link;
            node.children.push_back(std::move(*child));
        }
    }
    return node;
}

bool RemoteTransferJob::enter_folder(const std::string& path)
{
    // A server that cannot tell leaves the depth limit and the link text as the bounds;
    // a failure that matters shows again in the listing that follows.
    const auto identity = remote_->folder_identity(path);
    // The set is shared by all sources and never emptied during the job. Unlike the local walk,
    // this one refuses a folder seen anywhere before, not only one that contains the current
    // folder.
    if (!identity || folders_entered_.enter(*identity))
        return true;
    skip_link(path);
    return false;
}

void RemoteTransferJob::skip_link(const std::string& path)
{
    links_skipped_.push_back(shortened_path(path));
}

// ---- Uploads ----------------------------------------------------------------------------

Outcome RemoteTransferJob::upload(const Node& node, RemoteDestination& destination, bool remove_source)
{
    return node.is_dir ? upload_folder(node, destination, remove_source)
                       : upload_file(node, destination, remove_source);
}

// One round sends the file to a temporary path, checks its size, gives it its name and records it.
// The temp variable is shared by the two steps below: a round that fails leaves it set, and the
// failure step then removes that file.
Outcome RemoteTransferJob::upload_file(const Node& node, RemoteDestination& destination, bool remove_source)
{
    set_current_file(node.path);
    std::string temp; // of the round in hand, until it has its name or is discarded
    PlacementSteps steps = steps_for(node, destination);
    // Replaces the step from steps_for, which knows nothing of the temporary file on the server.
    steps.after_failure = [&](const StepResult& failure) -> std::optional<Outcome> {
        // Called before the temporary file is discarded, because it may open a lost connection
        // again, which the discarding needs.
        const bool retry = on_error(failure.entry.empty() ? node.path : failure.entry, failure.message);
        // The exchange empties temp, so a later failure cannot discard the same file twice.
        if (!temp.empty())
            discard_remote_temp(destination, std::exchange(temp, {}));
        return retry ? std::nullopt : std::optional(Outcome::failed);
    };
    EntrySteps entry;
    entry.write = [&](const std::string& name, bool replace) {
        temp = destination.temporary_for(name);
        // What this round has added to the byte counter. If 700 of 1000 bytes were sent when it
        // broke off, exactly 700 are taken back and a retry counts from zero again.
        std::uint64_t reported = 0;
        StepResult result = destination.upload(node.path, temp, progress_for(reported));
        // A halt is told apart from a failure here, so that the failure step is not asked about a
        // stop that was requested.
        if (result.kind != StepResult::Kind::done && halted()) {
            // A cancelled upload takes its partial file away itself.
            remove_bytes_done(reported);
            temp.clear();
            return StepResult::finish(Outcome::cancelled);
        }
        // The copy gets its name only once the server holds every byte of it.
        std::uint64_t size = 0;
        if (result.kind == StepResult::Kind::done)
            result = destination.check_upload(node.path, temp, size);
        if (result.kind == StepResult::Kind::done)
            result = destination.install(temp, name, replace);
        if (result.kind != StepResult::Kind::done) {
            // Also reached when the size check or the renaming fails, after the whole file may
            // already have been counted.
            remove_bytes_done(reported);
            return result;
        }
        // The temporary path no longer exists once the file has its name, so nothing is left to
        // discard.
        temp.clear();
        destination.add_file(name, size);
        add_files_done(1);
        transferred_.fetch_add(1, std::memory_order_relaxed);
        // The source goes only after the copy stands under its final name. If it cannot be
        // removed, that is recorded as a failure, but the entry still counts as transferred.
        if (const auto error = remove_source ? platform::remove_entry(node.path) : std::error_code())
            fail(node.path, "Transferred, but the source could not be removed: " + errno_text(error.value()));
        return result;
    };
    return place_entry(destination, node.name, steps, entry);
}

Outcome RemoteTransferJob::upload_folder(const Node& node, RemoteDestination& destination, bool remove_source)
{
    set_current_file(node.path);
    // A copy that place_folder can change: when a conflict is settled by another name, the
    // folder's path on the server has to be built from that one.
    std::string name = node.name;
    // Empty until the folder has been placed, since only then are its final name and the need for
    // a listing known.
    std::optional<RemoteDestination> inside;
    PlacementSteps steps = steps_for(node, destination);
    steps.after_failure = [&](const StepResult& failure) -> std::optional<Outcome> {
        if (halted())
            return Outcome::cancelled;
        if (on_error(failure.entry.empty() ? node.path : failure.entry, failure.message))
            return std::nullopt;
        return Outcome::failed;
    };
    bool made = false;
    const auto placed = place_folder(
        destination, name, steps,
        [&](const ExistingEntry&, const std::string& existing_name) {
            inside.emplace(*remote_, destination.path_of(existing_name));
            if (read_remote_entries(*inside))
                return StepResult::ok();
            // read_remote_entries has already been through on_error, so the outcome is final here.
            // A failure result would raise the same error a second time.
            return StepResult::finish(halted() ? Outcome::cancelled : Outcome::failed);
        },
        made);
    if (placed != Outcome::done)
        return placed;
    if (made)
        inside.emplace(*remote_, destination.path_of(name)); // new: nothing in it yet

    bool complete = node.complete;
    // What lies behind a link to a folder is not part of a move: only the link goes.
    const bool remove_children = remove_source && !node.is_link;
    for (const auto& child : node.children) {
        if (halted())
            break;
        const auto outcome = upload(child, *inside, remove_children);
        // A skipped file still lies in the source folder. In a plain copy that is fine and the
        // folder counts as done; in a move it makes the folder incomplete, so the folder is not
        // removed.
        if (outcome != Outcome::done && !(outcome == Outcome::skipped && !remove_source))
            complete = false;
    }
    if (halted())
        return Outcome::cancelled;
    // Nothing is recorded here, as failures were reported where they occurred. The outcome tells
    // the folder above that something stayed behind, which keeps that one from being removed as
    // well.
    if (!complete)
        return Outcome::failed;
    // Three cases: a copy removes nothing, a link is removed itself, and a real folder is removed
    // as a directory after its contents have gone.
    if (const auto error = !remove_source ? std::error_code()
            : node.is_link                ? platform::remove_entry(node.path)
                                          : platform::remove_directory(node.path))
        fail(node.path, "Transferred, but the source could not be removed: " + errno_text(error.value()));
    return Outcome::done;
}

bool RemoteTransferJob::read_remote_entries(RemoteDestination& destination)
{
    // Leaves the loop with a complete listing or when on_error allows no further try. After a
    // false return the destination's entries must not be relied on.
    for (;;) {
        const auto result = destination.read_entries();
        if (result.kind == StepResult::Kind::done)
            return true;
        if (!on_error(result.entry, result.message))
            return false;
    }
}

void RemoteTransferJob::discard_remote_temp(RemoteDestination& destination, const std::string& temp)
{
    // If the connection cannot be had again, the temporary file stays on the server.
    if (recover_connection())
        destination.discard(temp);
}

// ---- Downloads --------------------------------------------------------------------------

Outcome RemoteTransferJob::download(const Node& node, LocalDestination& destination)
{
    return node.is_dir ? download_folder(node, destination) : download_file(node, destination);
}

Outcome RemoteTransferJob::download_file(const Node& node, LocalDestination& destination)
{
    set_current_file(node.path);
    EntrySteps entry;
    // The temporary file is local, so the round can clean up after itself without the server. That
    // is why the plain failure step from steps_for is enough here.
    entry.write = [&](const std::string& name, bool replace) {
        const std::string temp = destination.temporary_for(name);
        std::uint64_t reported = 0;
        if (const auto fetched = remote_->download(node.path, temp, progress_for(reported)); !fetched) {
            remove_bytes_done(reported);
            if (halted())
                return StepResult::finish(Outcome::cancelled);
            return StepResult::failure(named_where_shown(fetched.error().description, temp, destination));
        }
        StepResult result;
        platform::FileStatus arrived;
        if (const auto error = platform::status(temp, arrived)) {
            result = StepResult::failure("Cannot check the size of the copy: " + errno_text(error.value()));
        } else if (const auto bytes = arrived.size; bytes != node.size) {
            // The listing gives a link's own size; the server's status follows it.
            const auto status = remote_->stat(node.path);
            // A link listed with 12 bytes whose file has 5000 arrives as 5000. That differs from
            // the node's size, but the status also says 5000, so the copy passes.
            if (!status || !status->exists || status->size != bytes)
                result = StepResult::failure("Size check failed: " + std::to_string(bytes)
                                             + " bytes arrived, the server lists "
                                             + std::to_string(status && status->exists ? status->size : node.size));
        }
        if (result.kind == StepResult::Kind::done)
            result = destination.install(temp, name, replace);
        if (result.kind != StepResult::Kind::done) {
            // Done before returning, because the failure step does not know this round's temporary
            // path.
            destination.discard(temp);
            remove_bytes_done(reported);
            return result;
        }
        add_files_done(1);
        transferred_.fetch_add(1, std::memory_order_relaxed);
        // While links_entered_ is above zero the file was reached through a link to a folder and
        // belongs to another place on the server, so a move leaves it there.
        if (options_.move && links_entered_ == 0) {
            if (const auto removed = remote_->remove_file(node.path); !removed)
                fail(node.path, "Transferred, but the source could not be removed: " + removed.error().description);
        }
        return result;
    };
    return place_entry(destination, node.name, steps_for(node, destination), entry);
}

Outcome RemoteTransferJob::download_folder(const Node& node, LocalDestination& destination)
{
    set_current_file(node.path);
    std::string name = node.name;
    bool made = false;
    bool through_link = false;
    const auto placed = place_folder(
        destination, name, steps_for(node, destination),
        [&through_link](const ExistingEntry& existing, const std::string&) {
            // Set when the existing entry is accepted as a folder without being one itself. The
            // destination opened below is told so, unless the folder was newly made.
            through_link = !existing.is_dir;
            return StepResult::ok();
        },
        made);
    if (placed != Outcome::done)
        return placed;
    // Entered through the handle of the folder above: see LocalDestination.
    LocalDestination inside(destination, name, 0777, !made && through_link);

    bool complete = node.complete;
    // What lies behind a link to a folder is not part of a move: only the link goes.
    const bool remove_source = options_.move && links_entered_ == 0;
    if (node.is_link)
        ++links_entered_;
    // A halt leaves this loop by break, not by return, so the counter is always lowered again
    // after it.
    for (const auto& child : node.children) {
        if (halted())
            break;
        const auto outcome = download(child, inside);
        if (outcome != Outcome::done && !(outcome == Outcome::skipped && !options_.move))
            complete = false;
    }
    if (node.is_link)
        --links_entered_;
    if (halted())
        return Outcome::cancelled;
    if (!complete)
        return Outcome::failed;
    if (remove_source) {
        // A link to a folder is an entry of its own on the server and is removed as a file,
        // although its node is marked as a folder.
        const auto removed = node.is_link ? remote_->remove_file(node.path) : remote_->remove_directory(node.path);
        if (!removed)
            fail(node.path, "Transferred, but the source could not be removed: " + removed.error().description);
    }
    return Outcome::done;
}

// ---- Questions, failures and counters ---------------------------------------------------

PlacementSteps RemoteTransferJob::steps_for(const Node& source, Destination& destination)
{
    // The steps keep references to the source node and the destination, so both have to outlive
    // the placement they are used for.
    return {.halted = [this] { return halted(); },
            .resolve = [this, &source, &destination](const ExistingEntry& existing, std::string& name) {
                return resolve_conflict(source, destination, name, existing);
            },
            .skipped = [this, &source] { skip_tree(source); },
            .after_failure = [this, &source](const StepResult& failure) -> std::optional<Outcome> {
                if (on_error(failure.entry.empty() ? source.path : failure.entry, failure.message))
                    return std::nullopt;
                return Outcome::failed;
            }};
}

// The target is taken by value: its time may be filled in below without changing the entry the
// destination has on record.
RemoteTransferJob::Resolution RemoteTransferJob::resolve_conflict(const Node& source, Destination& destination,
                                                                  std::string& name, ExistingEntry target)
{
    const bool upload_job = options_.direction == TransferDirection::upload;
    const std::string target_path = destination.path_of(name);
    std::optional<std::int64_t> source_modified = source.modified_ns;
    // Listings do not carry times that can be compared; the server's status does.
    const auto complete_times = [&] {
        const std::string& remote_path = upload_job ? target_path : source.path;
        auto& remote_time = upload_job ? target.modified_ns : source_modified;
        if (!remote_time) {
            if (const auto status = remote_->stat(remote_path); status && status->exists)
                remote_time = to_ns(status->modified);
        }
    };

    return resolver_.resolve(
        {.source = source.path,
         .source_is_dir = source.is_dir,
         .target_is_dir = target.leads_to_dir,
         .question =
             [&] {
                 complete_times();
                 ConflictQuestion question;
                 question.source = source.path;
                 question.target = target_path;
                 question.source_is_dir = source.is_dir;
                 question.target_is_dir = target.leads_to_dir;
                 question.source_size = source.is_dir ? 0 : source.size;
                 question.target_size = target.leads_to_dir ? 0 : target.size;
                 // A time that is still unknown is passed to the question as 0.
                 question.source_modified_ns = source_modified.value_or(0);
                 question.target_modified_ns = target.modified_ns.value_or(0);
                 return question;
             },
         .taken = [&destination](const std::string& candidate) { return destination.taken(candidate); },
         .target_older =
             [&] {
                 complete_times();
                 // Without both times the target cannot be shown to be older: it stays.
                 // Servers keep whole seconds, so a file sent earlier, whose time was
                 // kept, is not older than its source for the nanoseconds it lost.
                 return source_modified && target.modified_ns
                     && whole_seconds(*target.modified_ns) < whole_seconds(*source_modified);
             }},
        name);
}

// Returns true when the step should be tried again. A lost connection is reopened before the
// question, since a retry could not succeed without it; if that fails, no question is put and both
// failures are recorded.
bool RemoteTransferJob::on_error(const std::string& entry, std::string message)
{
    // A retry, or the next entry, needs the connection back first. The entry's own
    // failure comes first in the report, then the connection's.
    if (remote_->connection_lost() && !connection_gone_) {
        if (const auto reopened = remote_->open(); !reopened) {
            fail(entry, std::move(message));
            give_up_connection(reopened.error());
            return false;
        }
    }
    return resolver_.retry_after_error(entry, message, !halted());
}

// Brings the connection back without asking anything, for cleaning up. Once it has been given up,
// no further attempt is made.
bool RemoteTransferJob::recover_connection()
{
    if (connection_gone_)
        return false;
    if (!remote_->connection_lost())
        return true;
    const auto reopened = remote_->open();
    if (reopened)
        return true;
    give_up_connection(reopened.error());
    return false;
}

void RemoteTransferJob::give_up_connection(const RemoteError& error)
{
    connection_gone_ = true;
    // Taken before fail is called, so it is the index the next failure will have: with three
    // recorded already it becomes 3. The entry's own failure therefore has to be recorded before
    // this method runs.
    connection_failure_ = failure_count_;
    fail(connection_label(), "The connection was lost and could not be opened again (" + error.description
                                 + "); the remaining entries were not transferred");
}

// The callback keeps a reference to the caller's counter, which has to live until the transfer has
// returned.
TransferProgress RemoteTransferJob::progress_for(std::uint64_t& reported)
{
    return [this, &reported](std::uint64_t done) {
        // The callback receives running totals, and only growth is counted: 100, 100 and 250 add
        // 100, nothing and 150.
        if (done > reported) {
            add_bytes_done(done - reported);
            reported = done;
            if (options_.on_file_progress)
                options_.on_file_progress(done);
        }
        // False asks the transfer to stop, which is how a halt reaches a file that is still under
        // way.
        return !halted();
    };
}

// Counts the files below a skipped entry as done, with their full sizes, so that progress can
// still reach the totals set by the walk. Folders count for nothing themselves, as the walk did
// not add them either.
void RemoteTransferJob::skip_tree(const Node& node)
{
    if (!node.is_dir) {
        add_files_done(1);
        add_bytes_done(node.size);
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (const auto& child : node.children)
        skip_tree(child);
}

void RemoteTransferJob::fail(std::string entry, std::string reason)
{
    // Raised together with each recorded failure, which keeps the count usable as an index into
    // the list.
    ++failure_count_;
    add_failure(std::move(entry), std::move(reason));
}

std::string RemoteTransferJob::connection_label() const
{
    return remote_connection_label(options_.connection);
}

} // namespace qvl::jobs
