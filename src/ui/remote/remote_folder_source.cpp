#include "ui/remote/remote_folder_source.h"

#include "ui/remote/remote_browser.h"
#include "jobs/remote_delete_job.h"

namespace qvl::ui {

namespace {

// Drops the entries whose names begin with ".", keeping the order of the rest.
void drop_hidden(Listing<FileInfo>& listing)
{
    std::erase_if(listing.rows, [](const FileInfo& record) { return record.name.starts_with('.'); });
}

} // namespace

RemoteFolderSource::RemoteFolderSource(RemoteBrowser& browser, std::shared_ptr<const std::string> home,
                                       std::function<bool()> show_hidden)
    : browser_(&browser)
    , info_(browser.info())
    , home_(std::move(home))
    , show_hidden_(std::move(show_hidden))
{
}

void RemoteFolderSource::list(const std::string& path, ListDone done)
{
    if (!browser_)
        return;
    // The setting is read here, on the GUI thread, and the worker only filters.
    const bool include_hidden = show_hidden_ && show_hidden_();
    browser_->call([path, include_hidden, done = std::move(done)](RemoteConnection& connection) -> std::function<void()> {
        Listing<FileInfo> records = connection.listing(path);
        if (!include_hidden)
            drop_hidden(records);
        // The rows are made on the worker, each taking its record's name over.
        SourceListing listing = convert_rows<PanelRow>(std::move(records),
                                                       [](FileInfo&& record) { return PanelRow::from(std::move(record)); });
        return [done, listing = std::move(listing)]() mutable { done(std::move(listing)); };
    });
}

void RemoteFolderSource::stat(const std::string& path, KindDone done)
{
    if (!browser_)
        return;
    browser_->call([path, done = std::move(done)](RemoteConnection& connection) -> std::function<void()> {
        const auto status = connection.stat(path);
        EntryKind kind = EntryKind::other;
        if (status && status->exists)
            kind = status->is_dir ? EntryKind::directory : EntryKind::regular_file;
        return [done, kind] { done(kind); };
    });
}

void RemoteFolderSource::run(const std::function<RemoteResult<void>(RemoteConnection&)>& work, Done done)
{
    if (!browser_)
        return;
    browser_->call([work, done = std::move(done)](RemoteConnection& connection) -> std::function<void()> {
        SourceResult result;
        const auto outcome = work(connection);
        result.ok = outcome.has_value();
        if (!result.ok) {
            result.error = outcome.error().description;
            result.connection_lost = outcome.error().connection_lost;
        }
        return [done, result = std::move(result)] { done(result); };
    });
}

void RemoteFolderSource::make_folder(const std::string& path, Done done)
{
    run([path](RemoteConnection& connection) { return connection.make_directory(path); }, std::move(done));
}

void RemoteFolderSource::rename(const std::string& from, const std::string& to, Done done)
{
    run([from, to](RemoteConnection& connection) { return connection.rename(from, to, false); }, std::move(done));
}

std::shared_ptr<jobs::Job> RemoteFolderSource::removal_job(std::vector<RemovalEntry> entries,
                                                           std::function<void(const std::string&)>) const
{
    jobs::RemoteDeleteOptions options;
    options.connection = info_;
    for (RemovalEntry& entry : entries)
        options.entries.push_back({std::move(entry.path), entry.is_dir});
    return std::make_shared<jobs::RemoteDeleteJob>(std::move(options));
}

std::string RemoteFolderSource::location_text(const std::string& path) const
{
    return info_.username.value_or("") + "@" + info_.host.value_or("") + ":" + path;
}

const ConnectionInfo* RemoteFolderSource::server() const
{
    return &info_;
}

void RemoteFolderSource::cancel()
{
    if (browser_)
        browser_->cancel();
}

} // namespace qvl::ui
