#pragma once
// FolderWatcher: calls back when the entries of one local folder change, whether names
// come and go or a shown file is written to, so a panel shows a file's new size as well
// as a new file.

#include <functional>
#include <memory>
#include <string>

#include "core/platform/unique_fd.h"

class QSocketNotifier;

namespace qvl::ui {

class FolderWatcher {
public:
    // Watches `path`; `changed` runs on the thread of the caller's event loop.
    FolderWatcher(const std::string& path, std::function<void()> changed);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // False when the folder could not be watched.
    bool watching() const { return static_cast<bool>(notifier_); }

private:
    qvl::platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_; // goes before fd_ closes
    std::function<void()> changed_;
};

} // namespace qvl::ui
