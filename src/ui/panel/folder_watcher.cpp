#include "ui/panel/folder_watcher.h"

#include <QSocketNotifier>

#include "core/platform/platform.h"

namespace qvl::ui {

FolderWatcher::FolderWatcher(const std::string& path, std::function<void()> changed)
    : changed_(std::move(changed))
{
    if (qvl::platform::watch_folder(path, fd_))
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        if (qvl::platform::take_folder_changes(fd_.get()))
            changed_();
    });
}

FolderWatcher::~FolderWatcher() = default;

} // namespace qvl::ui
