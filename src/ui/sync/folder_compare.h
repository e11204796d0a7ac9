#pragma once
// FolderCompare: Tools ▸ Compare Folders. Reads the two panels' folders (one level,
// local or on a server, over connections of its own), marks the rows of both panels
// (only here, newer, older, the same, differs), selects those that differ and sums it up
// on the status line. The next listing of a panel clears its marks.
#include "jobs/sync/compare_job.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace qvl::jobs {
class JobRunner;
}

namespace qvl::ui {

class Panel;

class FolderCompare : public QObject {
    Q_OBJECT
public:
    FolderCompare(Panel& left, Panel& right, std::function<void(const std::string&)> set_status,
                  QObject* parent = nullptr);
    ~FolderCompare() override;

    void start();
    bool running() const { return runner_ != nullptr; }

Q_SIGNALS:
    void finished();

private:
    void poll();
    void show(const sync::CompareResult& result);

    Panel& left_;
    Panel& right_;
    std::function<void(const std::string&)> set_status_;
    std::shared_ptr<sync::CompareJob> job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    unsigned left_listing_ = 0;
    unsigned right_listing_ = 0;
    QTimer poll_;
};

} // namespace qvl::ui
