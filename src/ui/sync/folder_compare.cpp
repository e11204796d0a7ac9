/*
 * Compares the folders of two panels in a background job and shows the outcome as row marks, a
 * selection and a status text. start() takes a snapshot of both sides and hands the job to a
 * runner; a timer polls the job from the dialog's own event loop until it has finished. show()
 * then sorts the entries into one mark table for each panel, and apply() puts such a table on its
 * panel. The listing counts noted at the start decide whether a panel still shows what was
 * compared.
 */
#include "ui/sync/folder_compare.h"

#include "jobs/job.h"
#include "jobs/sync/entry_comparison.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"
#include "ui/sync/sync_sides.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QTreeView>

#include <unordered_map>

namespace qvl::ui {

namespace {

using Marks = std::unordered_map<std::string, CompareMark>;

// Marks the panel's rows and selects those that are not the same; returns nothing.
void apply(Panel& panel, Marks marks)
{
    // Rows without a mark are neither selected nor counted as different. The loop looks names up
    // in marks, so the table is moved into the model only afterwards.
    FileListModel* model = panel.model();
    QItemSelection differing;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto found = marks.find(model->row(row).name);
        if (found != marks.end() && found->second != CompareMark::same)
            differing.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
    }
    model->set_compare_marks(std::move(marks));
    panel.tree()->selectionModel()->select(differing, QItemSelectionModel::ClearAndSelect);
}

std::string count_text(std::size_t count, const char* what)
{
    return std::to_string(count) + " " + what;
}

} // namespace

FolderCompare::FolderCompare(Panel& left, Panel& right, std::function<void(const std::string&)> set_status,
                             QObject* parent)
    : QObject(parent), left_(left), right_(right), set_status_(std::move(set_status))
{
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &FolderCompare::poll);
}

FolderCompare::~FolderCompare()
{
    // Tells a comparison still under way to stop before the members go; runner_ is declared after
    // job_ and so is destroyed before it.
    if (job_)
        job_->stop();
}

void FolderCompare::start()
{
    // One comparison at a time: runner_ is set from here until poll() sees the job finished.
    if (running())
        return;
    if (left_.listed_path().empty() || right_.listed_path().empty())
        return set_status_("Compare Folders: both panels must show a folder");
    sync::CompareRequest request;
    request.left = sync_side_of(left_);
    request.right = sync_side_of(right_);
    request.walk.subfolders = false;
    // Noted before the job starts, so that a listing made while it runs changes the count and
    // show() can tell.
    left_listing_ = left_.listings();
    right_listing_ = right_.listings();
    job_ = std::make_shared<sync::CompareJob>(std::move(request));
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    set_status_("Comparing " + job_->request().left.location + " with " + job_->request().right.location + "...");
    poll_.start();
}

void FolderCompare::poll()
{
    if (!job_ || !job_->finished())
        return;
    // The runner goes first, so running() is already false when finished() is emitted and a slot
    // may call start() again. Moving job_ into a local empties the member but keeps the job alive
    // while show() reads its result.
    poll_.stop();
    runner_.reset();
    const auto job = std::move(job_);
    const auto failures = job->failures();
    if (!failures.empty())
        set_status_("Compare Folders: " + failures.front().entry + ": " + failures.front().reason);
    else
        show(job->result());
    Q_EMIT finished();
}

void FolderCompare::show(const sync::CompareResult& result)
{
    Marks left_marks;
    Marks right_marks;
    std::size_t only_left = 0, only_right = 0, newer_left = 0, newer_right = 0, differ = 0, same = 0;
    // Only the rows the panels show count (a panel may hide dot files).
    const auto shown = [](const Panel& panel, const std::string& name) { return panel.model()->find(name) != nullptr; };
    for (const sync::SnapshotEntry& entry : result.left.entries) {
        if (!shown(left_, entry.path))
            continue;
        // An entry that exists on the right but is hidden in that panel counts as only on the
        // left, because the user sees no partner for it.
        const sync::SnapshotEntry* other = result.right.find(entry.path);
        if (!other || !shown(right_, entry.path)) {
            left_marks[entry.path] = CompareMark::only_here;
            ++only_left;
            continue;
        }
        switch (sync::compare_entries(entry, *other, true, result.clock_offset)) {
        case sync::Comparison::same:
            left_marks[entry.path] = right_marks[entry.path] = CompareMark::same;
            ++same;
            break;
        case sync::Comparison::left_newer:
            left_marks[entry.path] = CompareMark::newer_here;
            right_marks[entry.path] = CompareMark::older_here;
            ++newer_left;
            break;
        case sync::Comparison::right_newer:
            left_marks[entry.path] = CompareMark::older_here;
            right_marks[entry.path] = CompareMark::newer_here;
            ++newer_right;
            break;
        case sync::Comparison::differs:
            left_marks[entry.path] = right_marks[entry.path] = CompareMark::differs;
            ++differ;
            break;
        }
    }
    // Pairs were settled in the first pass, which gave each entry shown on the left a mark. What
    // has no left mark is therefore only on the right. This pass needs left_marks whole, so it
    // must come before the move below.
    for (const sync::SnapshotEntry& entry : result.right.entries) {
        if (shown(right_, entry.path) && !left_marks.contains(entry.path)) {
            right_marks[entry.path] = CompareMark::only_here;
            ++only_right;
        }
    }
    // A panel listed anew meanwhile shows rows the comparison did not see.
    if (left_.listings() == left_listing_)
        apply(left_, std::move(left_marks));
    if (right_.listings() == right_listing_)
        apply(right_, std::move(right_marks));

    std::string summary;
    const auto add = [&summary](std::size_t count, const char* what) {
        if (count != 0)
            summary += (summary.empty() ? "" : ", ") + count_text(count, what);
    };
    add(only_left, "only on the left");
    add(only_right, "only on the right");
    add(newer_left, "newer on the left");
    add(newer_right, "newer on the right");
    add(differ, "differ");
    // The other counts are left out when zero, this one is not, so the text is not empty: two only
    // on the left and five equal give "Compared: 2 only on the left, 5 the same".
    summary += (summary.empty() ? "" : ", ") + count_text(same, "the same");
    set_status_("Compared: " + summary);
}

} // namespace qvl::ui
