/*
 * Lets the user compare two folders, look at the resulting plan and run the ticked part of it.
 * compare() turns the controls into a request for a background job; poll() watches whichever job
 * is running and passes its end to compare_finished() or run_finished(). The plan is held in
 * result_, and synchronize() does nothing without it, so a run has to follow a successful
 * comparison with unchanged settings. Ticked copies that need the transfer queue are handed over
 * at once, while the remaining actions become a second job. job_ and runner_ serve both kinds of
 * job, one at a time.
 */
#include "ui/sync/sync_dialog.h"

#include "jobs/job.h"
#include "jobs/sync/sync_run_job.h"
#include "ui/sync/sync_sides.h"
#include "ui/widgets/native_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvl::ui {

namespace {

// The order must match the header labels given to preview_.
enum Column { ActionColumn, NameColumn, SizeColumn, ReasonColumn };
// Holds a row's position in plan.actions. Rows that stand for no action do not carry it, which is
// how ticked_actions() tells them apart.
constexpr int action_index_role = Qt::UserRole;

// Conflicts and skipped entries are listed for the user to see, but they get no check box and are
// not run.
bool actionable(const sync::SyncAction& action)
{
    return action.kind != sync::SyncActionKind::conflict && action.kind != sync::SyncActionKind::skip;
}

} // namespace

// state_file_ is worked out from the members left_ and right_, as the parameters have been moved
// from by then. This relies on both being declared before state_file_ in the class.
SyncDialog::SyncDialog(sync::SyncSide left, sync::SyncSide right, Enqueue enqueue, std::filesystem::path state_folder,
                       int connections_per_server, QWidget* parent)
    : QDialog(parent)
    , left_(std::move(left))
    , right_(std::move(right))
    , enqueue_(std::move(enqueue))
    , state_file_(sync::sync_state_path(state_folder, left_.location, right_.location))
    , connections_per_server_(connections_per_server)
{
    setWindowTitle(QStringLiteral("Synchronize Folders"));
    setObjectName(QStringLiteral("sync_dialog"));
    auto* layout = new QVBoxLayout(this);

    auto* folders = new QLabel(QStringLiteral("Left: %1\nRight: %2")
                                   .arg(to_display(left_.location), to_display(right_.location)),
                               this);
    folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folders);

    auto* form = new QFormLayout;
    auto* directions = new QHBoxLayout;
    direction_ = new QButtonGroup(this);
    const std::pair<const char*, sync::SyncDirection> direction_choices[] = {
        {"Left to right", sync::SyncDirection::left_to_right},
        {"Right to left", sync::SyncDirection::right_to_left},
        {"Both ways", sync::SyncDirection::both_ways},
    };
    for (const auto& [label, direction] : direction_choices) {
        auto* button = new QRadioButton(QString::fromUtf8(label), this);
        // The enum value serves as the button's id, so compare() can cast checkedId() straight
        // back to a direction.
        direction_->addButton(button, static_cast<int>(direction));
        directions->addWidget(button);
    }
    direction_->button(static_cast<int>(sync::SyncDirection::left_to_right))->setChecked(true);
    directions->addStretch();
    form->addRow(QStringLiteral("Direction:"), directions);

    criterion_ = new QComboBox(this);
    criterion_->addItem(QStringLiteral("Modification time"), static_cast<int>(sync::SyncCriterion::modification_time));
    criterion_->addItem(QStringLiteral("Size"), static_cast<int>(sync::SyncCriterion::size));
    criterion_->addItem(QStringLiteral("Content"), static_cast<int>(sync::SyncCriterion::content));
    form->addRow(QStringLiteral("Compare by:"), criterion_);

    include_ = new QLineEdit(this);
    include_->setPlaceholderText(QStringLiteral("*.html;*.css (empty: all files)"));
    form->addRow(QStringLiteral("Include:"), include_);
    exclude_ = new QLineEdit(this);
    exclude_->setPlaceholderText(QStringLiteral("cache;*.tmp"));
    form->addRow(QStringLiteral("Exclude:"), exclude_);
    layout->addLayout(form);

    subfolders_ = new QCheckBox(QStringLiteral("Subfolders"), this);
    subfolders_->setChecked(true);
    layout->addWidget(subfolders_);
    delete_extras_ = new QCheckBox(QStringLiteral("Delete files that are only on the target"), this);
    layout->addWidget(delete_extras_);
    probe_clock_ = new QCheckBox(
        QStringLiteral("Measure the server's clock with a small probe file (written and removed at once)"), this);
    // With two local folders there is no server clock to measure, so the box stays disabled.
    probe_clock_->setEnabled(left_.server || right_.server);
    layout->addWidget(probe_clock_);

    preview_ = new QTreeWidget(this);
    preview_->setObjectName(QStringLiteral("sync_preview"));
    preview_->setRootIsDecorated(false);
    preview_->setUniformRowHeights(true);
    preview_->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Name"), QStringLiteral("Size"),
                               QStringLiteral("Reason")});
    preview_->header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    layout->addWidget(preview_, 1);

    notes_ = new QLabel(this);
    notes_->setWordWrap(true);
    layout->addWidget(notes_);
    status_ = new QLabel(QStringLiteral("Nothing runs before you have seen the preview: press Compare."), this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QDialogButtonBox(this);
    compare_ = buttons->addButton(QStringLiteral("Compare"), QDialogButtonBox::ActionRole);
    synchronize_ = buttons->addButton(QStringLiteral("Synchronize"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Close);
    // Stays off until set_busy() finds a result with changes in it.
    synchronize_->setEnabled(false);
    compare_->setDefault(true);
    connect(compare_, &QPushButton::clicked, this, &SyncDialog::compare);
    connect(synchronize_, &QPushButton::clicked, this, &SyncDialog::synchronize);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A changed setting makes the preview stale: it must be compared again.
    const auto stale = [this] {
        // Without a result synchronize() returns at once, so an outdated plan cannot be run even
        // when the method is called directly rather than by the button.
        result_.reset();
        synchronize_->setEnabled(false);
    };
    connect(direction_, &QButtonGroup::idClicked, this, stale);
    connect(criterion_, &QComboBox::currentIndexChanged, this, stale);
    connect(subfolders_, &QCheckBox::toggled, this, stale);
    connect(delete_extras_, &QCheckBox::toggled, this, stale);
    connect(include_, &QLineEdit::textChanged, this, stale);
    connect(exclude_, &QLineEdit::textChanged, this, stale);

    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &SyncDialog::poll);
    resize(820, 560);
}

SyncDialog::~SyncDialog()
{
    // The job is held as its base type, so each cast picks out one kind. It gives null for the
    // other kind and when there is no job at all.
    if (auto* compare = dynamic_cast<sync::CompareJob*>(job_.get()))
        compare->stop();
    if (auto* run = dynamic_cast<sync::SyncRunJob*>(job_.get()))
        run->stop();
}

void SyncDialog::set_direction(sync::SyncDirection direction)
{
    // A real click rather than setChecked(), because idClicked is emitted only for clicks and that
    // signal is what drops the outdated result.
    direction_->button(static_cast<int>(direction))->click();
}

void SyncDialog::set_criterion(sync::SyncCriterion criterion)
{
    // Looks the entry up by its stored enum value, so the order of the entries in the box does not
    // matter.
    criterion_->setCurrentIndex(criterion_->findData(static_cast<int>(criterion)));
}

void SyncDialog::set_delete_extras(bool on)
{
    delete_extras_->setChecked(on);
}

QString SyncDialog::status_text() const
{
    return status_->text();
}

// Sets the buttons and the poll timer; busy() itself reads runner_. Synchronize depends on result_
// as it is at the time of the call, so callers must store or drop the result first.
void SyncDialog::set_busy(bool busy)
{
    compare_->setEnabled(!busy);
    synchronize_->setEnabled(!busy && result_.has_value() && result_->plan.changes() != 0);
    if (busy)
        poll_.start();
    else
        poll_.stop();
}

void SyncDialog::compare()
{
    if (busy())
        return;
    // The request takes copies of both sides and of the settings, so the job does not read the
    // controls while it runs.
    sync::CompareRequest request;
    request.left = left_;
    request.right = right_;
    request.walk.subfolders = subfolders_->isChecked();
    request.walk.include = include_->text().toStdString();
    request.walk.exclude = exclude_->text().toStdString();
    request.options.direction = static_cast<sync::SyncDirection>(direction_->checkedId());
    request.options.criterion = static_cast<sync::SyncCriterion>(criterion_->currentData().toInt());
    request.options.delete_extras = delete_extras_->isChecked();
    request.probe_clock = probe_clock_->isEnabled() && probe_clock_->isChecked();
    request.state_file = state_file_;
    request.connections_per_server = connections_per_server_;
    // The old plan is dropped before the new job starts. If the comparison then fails, nothing is
    // left that could be run.
    result_.reset();
    preview_->clear();
    notes_->clear();
    status_->setText(QStringLiteral("Comparing..."));
    job_ = std::make_shared<sync::CompareJob>(std::move(request));
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    set_busy(true);
}

void SyncDialog::poll()
{
    if (!job_)
        return;
    // Only a run reports its progress here; during a comparison the text "Comparing..." stays
    // until the end.
    if (!job_->finished()) {
        const auto progress = job_->progress();
        if (dynamic_cast<sync::SyncRunJob*>(job_.get()))
            status_->setText(QStringLiteral("Synchronizing: %1 of %2").arg(progress.files_done).arg(progress.files_total));
        return;
    }
    // Ends the busy state before the handlers run. They emit work_finished(), and a slot connected
    // to it may call compare() or synchronize(), both of which refuse while runner_ is set.
    runner_.reset();
    if (dynamic_cast<sync::CompareJob*>(job_.get()))
        compare_finished();
    else
        run_finished();
}

void SyncDialog::compare_finished()
{
    // The static cast holds because poll() has just checked the type. The move empties job_, while
    // the local pointer keeps the job alive until its result has been copied.
    const auto job = std::static_pointer_cast<sync::CompareJob>(std::move(job_));
    const auto failures = job->failures();
    if (!failures.empty()) {
        // result_ is still empty from compare(), so this turns Compare on again and leaves
        // Synchronize off.
        set_busy(false);
        status_->setText(QStringLiteral("Could not compare %1: %2")
                             .arg(to_display(failures.front().entry), to_display(failures.front().reason)));
        Q_EMIT work_finished();
        return;
    }
    // The result must be in place before the next two calls: show_plan() reads it without a check,
    // and set_busy() enables Synchronize from its count of changes.
    result_ = job->result();
    show_plan();
    set_busy(false);
    Q_EMIT work_finished();
}

void SyncDialog::show_plan()
{
    preview_->clear();
    const auto& plan = result_->plan;
    QList<QTreeWidgetItem*> rows;
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const sync::SyncAction& action = plan.actions[i];
        auto* row = new QTreeWidgetItem;
        row->setText(ActionColumn, QString::fromStdString(sync::action_label(action.kind)));
        row->setText(NameColumn, to_display(action.path) + (action.is_dir ? QStringLiteral("/") : QString()));
        // Folders and empty files get a blank cell instead of a zero.
        row->setText(SizeColumn, action.is_dir || action.size == 0 ? QString() : size_text(action.size));
        row->setText(ReasonColumn, QString::fromStdString(action.reason));
        // Ties the row to its action by position, so plan.actions must not be reordered or
        // shortened while the preview shows it.
        row->setData(ActionColumn, action_index_role, static_cast<qulonglong>(i));
        if (actionable(action))
            row->setCheckState(ActionColumn, action.checked ? Qt::Checked : Qt::Unchecked);
        else
            row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
        rows.append(row);
    }
    // Problems of the walk (a folder gone, one that could not be read) are listed too.
    for (const auto* side : {&result_->left, &result_->right}) {
        for (const sync::SnapshotProblem& problem : side->problems) {
            auto* row = new QTreeWidgetItem;
            row->setText(ActionColumn, QStringLiteral("not read"));
            row->setText(NameColumn, to_display(problem.path));
            row->setText(ReasonColumn, QStringLiteral("%1 side: %2")
                                           .arg(side == &result_->left ? QStringLiteral("left") : QStringLiteral("right"),
                                                to_display(problem.reason)));
            rows.append(row);
        }
    }
    preview_->addTopLevelItems(rows);
    preview_->resizeColumnToContents(ActionColumn);
    QStringList notes;
    for (const std::string& note : result_->notes)
        notes << QString::fromStdString(note);
    notes_->setText(notes.join(QLatin1Char(' ')));
    // Here others are the listed actions that changes() does not count. With no changes, 7 equal
    // entries and 2 others the line reads "Nothing to do: 7 the same, 2 listed to look at."
    const std::size_t changes = plan.changes();
    const std::size_t others = plan.actions.size() - changes;
    if (changes == 0)
        status_->setText(QStringLiteral("Nothing to do: %1 the same%2.")
                             .arg(plan.same)
                             .arg(others ? QStringLiteral(", %1 listed to look at").arg(others) : QString()));
    else
        status_->setText(QStringLiteral("%1 actions, %2 the same. Tick what should run, then Synchronize.")
                             .arg(plan.actions.size())
                             .arg(plan.same));
}

// Collects copies of the ticked actions and also writes each tick back into the plan.
// synchronize() passes that same plan to state_after(), so this has to run before the state is
// saved. It needs a result, which the caller has checked.
std::vector<sync::SyncAction> SyncDialog::ticked_actions()
{
    std::vector<sync::SyncAction> ticked;
    auto& actions = result_->plan.actions;
    for (int i = 0; i < preview_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = preview_->topLevelItem(i);
        const QVariant index = row->data(ActionColumn, action_index_role);
        // A row for a folder that could not be read has no action behind it.
        if (!index.isValid())
            continue;
        sync::SyncAction& action = actions[index.toULongLong()];
        action.checked = actionable(action) && row->checkState(ActionColumn) == Qt::Checked;
        if (action.checked)
            ticked.push_back(action);
    }
    return ticked;
}

void SyncDialog::synchronize()
{
    // The method is public, so it checks for itself what the disabled button would otherwise
    // prevent.
    if (busy() || !result_)
        return;
    const std::vector<sync::SyncAction> ticked = ticked_actions();
    // Leaves the result and the preview as they are, so the user can tick something and press
    // Synchronize again.
    if (ticked.empty()) {
        status_->setText(QStringLiteral("No action is ticked."));
        return;
    }
    // The state is kept now, with each copy's target as its source: a copy still in the
    // queue when the next comparison comes is one that has not arrived, and is copied
    // again rather than taken for a deletion.
    sync::save_sync_state(state_file_, left_.location, right_.location,
                          sync::state_after(result_->left, result_->right, result_->plan, result_->last));
    // An item exists only for a copy between a local folder and a server, so when the list is not
    // empty one side has a server to name. The count is taken before the items are moved away,
    // because the status texts need it later.
    auto items = queue_items_for(ticked, left_, right_);
    queued_ = items.size();
    if (!items.empty())
        enqueue_(left_.server ? *left_.server : *right_.server, std::move(items));
    std::vector<sync::SyncAction> here;
    for (const sync::SyncAction& action : ticked)
        if (!sync::needs_queue(action, left_, right_))
            here.push_back(action);
    // A plan is run once. The actions still to do are already copied into here, and the next run
    // needs a new comparison.
    result_.reset();
    preview_->clear();
    // Everything went to the queue, so there is no job to wait for and the work ends here as far
    // as the dialog is concerned. With result_ empty, set_busy() turns Synchronize off.
    if (here.empty()) {
        set_busy(false);
        status_->setText(QStringLiteral("Synchronizing: %1 transfers queued (see Transfers).").arg(queued_));
        Q_EMIT work_finished();
        return;
    }
    job_ = std::make_shared<sync::SyncRunJob>(left_, right_, std::move(here));
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    status_->setText(QStringLiteral("Synchronizing..."));
    set_busy(true);
}

// Builds the closing line from the parts that apply, for example "Synchronized: 3 done, 2
// transfers queued (see Transfers), 1 failed." Queued transfers are only counted, as the dialog
// does not follow them.
void SyncDialog::run_finished()
{
    const auto job = std::static_pointer_cast<sync::SyncRunJob>(std::move(job_));
    set_busy(false);
    QString text = QStringLiteral("Synchronized: %1 done").arg(job->done().size());
    if (queued_ != 0)
        text += QStringLiteral(", %1 transfers queued (see Transfers)").arg(queued_);
    const auto failures = job->failures();
    if (!failures.empty()) {
        text += QStringLiteral(", %1 failed").arg(failures.size());
        for (const auto& failure : failures) {
            // The preview was cleared when the run began, so the failures stand alone in it.
            // Giving preview_ as the parent adds the row to the tree.
            auto* row = new QTreeWidgetItem(preview_);
            row->setText(ActionColumn, QStringLiteral("failed"));
            row->setText(NameColumn, to_display(failure.entry));
            row->setText(ReasonColumn, to_display(failure.reason));
        }
    }
    status_->setText(text + QLatin1Char('.'));
    Q_EMIT work_finished();
}

} // namespace qvl::ui
