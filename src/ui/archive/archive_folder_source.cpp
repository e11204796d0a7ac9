/*
 * Answers a panel's requests about the inside of an archive from a member table held in memory,
 * without unpacking anything. A panel path is first turned into a member path, which is then
 * looked up in the table. A listing checks whether the table is stale; if so the answer waits
 * until a worker thread has read the table again, otherwise it is given within the call. Requests
 * that arrive during such a read share it. Changes are refused with one fixed text.
 */
#include "ui/archive/archive_folder_source.h"

#include "core/listing/listing.h"
#include "core/listing/permissions_text.h"
#include "core/platform/platform.h"
#include "jobs/job.h"

#include <QCoreApplication>
#include <QPointer>

namespace qvl::ui {
namespace {

// The removal "job" of an archive: it only says that nothing can be removed.
class ReadOnlyRemoval : public jobs::Job {
public:
    explicit ReadOnlyRemoval(std::vector<RemovalEntry> entries) : entries_(std::move(entries)) {}

protected:
    void execute() override
    {
        // Each entry gets its own failure, so the job reports on all that was asked for instead of
        // stopping at the first.
        for (const auto& entry : entries_)
            add_failure(entry.path, archive_read_only_text);
    }

private:
    std::vector<RemovalEntry> entries_;
};

FileInfo file_info_of(const archive::ArchiveMember& member)
{
    FileInfo info;
    info.name = std::string(member.name());
    info.is_dir = member.is_folder();
    info.size = member.size;
    LocalDateTime time;
    // The time is split into whole seconds and the nanoseconds left over: 1'500'000'000 becomes 1
    // and 500'000'000. If the conversion fails, the modified time stays unset.
    const std::int64_t seconds = member.modified_ns / 1'000'000'000;
    if (platform::to_local_time(seconds, static_cast<std::uint32_t>(member.modified_ns - seconds * 1'000'000'000), time))
        info.modified = time;
    // Anything that is neither a folder nor a symlink shows as a plain file. The mask keeps the
    // nine permission bits, so 04755 is shown as 0755.
    const char type = member.is_folder() ? 'd' : member.type == archive::MemberType::symlink ? 'l' : '-';
    info.permissions = mode_text(type, member.mode & 0777);
    return info;
}

} // namespace

ArchiveFolderSource::ArchiveFolderSource(std::string location, std::shared_ptr<const archive::ArchiveCatalog> catalog,
                                         std::string location_prefix, std::shared_ptr<void> keep)
    : location_(std::move(location))
    , catalog_(std::move(catalog))
    , prefix_(std::move(location_prefix))
    , keep_(std::move(keep))
{
}

ArchiveFolderSource::~ArchiveFolderSource()
{
    // The worker is detached and may still be reading; it shares ownership of this flag, so
    // setting it is valid even when the read outlives the source.
    cancel_->store(true);
}

std::optional<std::string> ArchiveFolderSource::member_of(const std::string& path) const
{
    // With the location "/data/a.zip", the path "/data/a.zip/x/" loses its last slash and gives
    // the rest "x", while "/data/a.zip" itself gives the empty string, the root.
    std::string_view rest = path;
    while (rest.size() > 1 && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest == location_)
        return std::string();
    // The character after the location must be a slash; without that test "/data/a.zipped" would
    // pass as a path inside "/data/a.zip".
    if (rest.size() <= location_.size() || rest.compare(0, location_.size(), location_) != 0
        || rest[location_.size()] != '/')
        return std::nullopt;
    return archive::member_path(rest.substr(location_.size() + 1)).value_or(std::string());
}

SourceListing ArchiveFolderSource::listing_of(const std::string& member) const
{
    // The table gives indexes into members(), not the members themselves; a null result means the
    // path names no folder.
    const auto* children = catalog_->children(member);
    if (!children)
        return failed_listing<PanelRow>("No such folder in the archive");
    std::vector<FileInfo> records;
    records.reserve(children->size());
    for (const std::size_t index : *children)
        records.push_back(file_info_of(catalog_->members()[index]));
    return convert_rows<PanelRow>(ordered_listing(std::move(records)),
                                  [](FileInfo&& info) { return PanelRow::from(std::move(info)); });
}

void ArchiveFolderSource::list(const std::string& path, ListDone done)
{
    const auto member = member_of(path);
    if (!member) {
        done(failed_listing<PanelRow>("Not a folder of the archive " + location_));
        return;
    }
    if (!catalog_->stale()) {
        done(listing_of(*member));
        return;
    }
    // The member path and the callback are moved into the closure because this call returns before
    // the answer is ready.
    reread([this, member = *member, done = std::move(done)] {
        done(catalog_ ? listing_of(member) : failed_listing<PanelRow>("The archive cannot be read"));
    });
}

void ArchiveFolderSource::reread(std::function<void()> then)
{
    // The callback is queued before the check, so a second request during a read is answered by
    // that read and starts no other thread.
    waiting_.push_back(std::move(then));
    if (rereading_)
        return;
    rereading_ = true;
    QPointer<QObject> guard(&guard_);
    // The thread takes copies of the path and the flag and doesn't touch the source itself, which
    // may be destroyed meanwhile.
    std::thread([this, guard, path = catalog_->archive_path(), cancel = cancel_] {
        std::string error;
        auto catalog = archive::ArchiveCatalog::read(path, error, cancel.get());
        // The result is handed to the application object's thread, where the members are changed.
        // The guard goes null with the source, so it has to be tested there before `this` is used.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, guard, catalog = std::move(catalog)] {
            if (!guard)
                return;
            // A read that gave no table leaves the previous one in place, and the waiting requests
            // are answered from that.
            rereading_ = false;
            if (catalog)
                catalog_ = catalog;
            // The queue is emptied before the callbacks run, since one of them may ask for a
            // listing again and add to waiting_ while the loop goes over it.
            auto waiting = std::move(waiting_);
            waiting_.clear();
            for (auto& then : waiting)
                then();
        });
    }).detach();
}

void ArchiveFolderSource::stat(const std::string& path, KindDone done)
{
    const auto member = member_of(path);
    if (!member) {
        done(EntryKind::other);
        return;
    }
    if (catalog_->is_folder(*member)) {
        done(EntryKind::directory);
        return;
    }
    // Hard links count as regular files; symlinks and names not found are reported as other.
    const auto* found = catalog_->find(*member);
    done(found && (found->type == archive::MemberType::file || found->type == archive::MemberType::hardlink)
             ? EntryKind::regular_file
             : EntryKind::other);
}

void ArchiveFolderSource::make_folder(const std::string&, Done done)
{
    done({false, archive_read_only_text, false});
}

void ArchiveFolderSource::rename(const std::string&, const std::string&, Done done)
{
    done({false, archive_read_only_text, false});
}

std::shared_ptr<jobs::Job> ArchiveFolderSource::removal_job(std::vector<RemovalEntry> entries,
                                                            std::function<void(const std::string&)>) const
{
    // The callback for finished entries is not used, as no entry is ever removed.
    return std::make_shared<ReadOnlyRemoval>(std::move(entries));
}

} // namespace qvl::ui
