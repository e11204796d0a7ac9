/*
 * Lets the user set up renaming rules, shows their result and runs them as a job. A change in an
 * input field calls update_preview, which builds the rules, plans the renames into `plan_` and
 * shows that plan in the table, the status line and the buttons. rename() and undo() both go
 * through run(), which sets `running_` and hands the job to a progress dialog. When the job is
 * done, finished() brings the stored names up to date, keeps the way back for Undo, plans again
 * and emits batch_done.
 */
#include "ui/rename/rename_many_dialog.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <unordered_map>

#include "ui/jobs/job_progress_dialog.h"
#include "ui/widgets/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

// The preview's rows: one per entry, its old and new name, red with the reason where
// the new name cannot be used.
class RenamePreviewModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Points the model at a list it does not own, or at nothing with null. The list must stay
    // alive and unchanged until the next call; the reset makes the view forget its old rows and
    // count.
    void show(const std::vector<jobs::PlannedRename>* rows)
    {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A table has no child rows, so a valid parent gives 0, as Qt expects of a flat model.
        return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? u"Old name"_s : u"New name"_s;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Keeps a stale index from reading past the end of the list.
        if (!index.isValid() || !rows_ || index.row() >= rowCount())
            return {};
        const jobs::PlannedRename& row = (*rows_)[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return to_display(index.column() == 0 ? row.names.from : row.names.to);
        case Qt::ToolTipRole:
            // An empty conflict text marks a usable name; the empty QVariant leaves tooltip and
            // colours at the view's defaults.
            return row.conflict.empty() ? QVariant() : QVariant(QString::fromStdString(row.conflict));
        case Qt::BackgroundRole:
            return row.conflict.empty() ? QVariant() : QVariant(QBrush(QColor(0xff, 0xcd, 0xd2)));
        case Qt::ForegroundRole:
            return row.conflict.empty() ? QVariant() : QVariant(QBrush(QColor(0xb7, 0x1c, 0x1c)));
        default:
            return {};
        }
    }

private:
    // Not owned: it points into the dialog's `plan_`, or is null while that plan is being
    // replaced.
    const std::vector<jobs::PlannedRename>* rows_ = nullptr;
};

// Builds the widgets first and connects them last, because update_preview reads all the inputs and
// writes to the model, the status line and the buttons. One call at the end fills the preview for
// the starting values.
RenameManyDialog::RenameManyDialog(std::vector<jobs::RenameEntry> entries, std::vector<std::string> folder_names,
                                   MakeJob make_job, QWidget* parent)
    : QDialog(parent)
    , entries_(std::move(entries))
    , folder_names_(std::move(folder_names))
    , make_job_(std::move(make_job))
{
    setWindowTitle(u"Rename Many"_s);
    resize(720, 560);

    mask_edit_ = new QLineEdit(u"[N].[E]"_s, this);
    mask_edit_->setToolTip(u"[N] name, [E] extension, [N2-5] characters 2 to 5 of the name ([N3] one, [N2-] to "
                           "the end), [C] counter, [Y] [M] [D] year, month and day of the modification; "
                           "other text stays as it is"_s);
    start_box_ = new QSpinBox(this);
    start_box_->setRange(-999999999, 999999999);
    start_box_->setValue(1);
    start_box_->setToolTip(u"Counter: first value"_s);
    step_box_ = new QSpinBox(this);
    // Negative steps and 0 are allowed: the counter can run down or stand still.
    step_box_->setRange(-999999, 999999);
    step_box_->setValue(1);
    step_box_->setToolTip(u"Counter: step"_s);
    digits_box_ = new QSpinBox(this);
    digits_box_->setRange(1, 10);
    digits_box_->setValue(1);
    digits_box_->setToolTip(u"Counter: digits, with leading zeros"_s);
    auto* mask_row = new QHBoxLayout;
    mask_row->addWidget(mask_edit_, 1);
    mask_row->addWidget(new QLabel(u"[C] from"_s, this));
    mask_row->addWidget(start_box_);
    mask_row->addWidget(new QLabel(u"step"_s, this));
    mask_row->addWidget(step_box_);
    mask_row->addWidget(new QLabel(u"digits"_s, this));
    mask_row->addWidget(digits_box_);

    search_edit_ = new QLineEdit(this);
    replace_edit_ = new QLineEdit(this);
    replace_edit_->setToolTip(u"With a regular expression, $1 to $9 insert its groups"_s);
    regex_box_ = new QCheckBox(u"Regular expression"_s, this);
    auto* replace_row = new QHBoxLayout;
    replace_row->addWidget(replace_edit_, 1);
    replace_row->addWidget(regex_box_);

    case_combo_ = new QComboBox(this);
    // The order must match the values of jobs::CaseChange, since update_preview casts the index
    // straight to that type. A new entry in the wrong place would silently apply another change.
    case_combo_->addItems({u"Unchanged"_s, u"lower case"_s, u"UPPER CASE"_s, u"First letter upper"_s});

    auto* form = new QFormLayout;
    form->addRow(u"Mask:"_s, mask_row);
    form->addRow(u"Search:"_s, search_edit_);
    form->addRow(u"Replace:"_s, replace_row);
    form->addRow(u"Case:"_s, case_combo_);

    model_ = new RenamePreviewModel(this);
    preview_ = new QTableView(this);
    preview_->setModel(model_);
    preview_->setSelectionBehavior(QAbstractItemView::SelectRows);
    preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_->verticalHeader()->hide();
    preview_->verticalHeader()->setDefaultSectionSize(preview_->fontMetrics().height() + 6);
    preview_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    rename_button_ = new QPushButton(u"Rename"_s, this);
    rename_button_->setDefault(true);
    undo_button_ = new QPushButton(u"Undo"_s, this);
    auto* close = new QPushButton(u"Close"_s, this);
    // Rename is the default button, so Enter in a field presses it. Close and Undo give up
    // auto-default, otherwise either would take over that role when it gets the focus.
    close->setAutoDefault(false);
    undo_button_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(rename_button_);
    buttons->addWidget(undo_button_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(preview_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // The three signals carry arguments that update_preview does not take; it reads the widgets
    // again instead of using them.
    for (QLineEdit* edit : {mask_edit_, search_edit_, replace_edit_})
        connect(edit, &QLineEdit::textChanged, this, &RenameManyDialog::update_preview);
    for (QSpinBox* box : {start_box_, step_box_, digits_box_})
        connect(box, &QSpinBox::valueChanged, this, &RenameManyDialog::update_preview);
    connect(regex_box_, &QCheckBox::toggled, this, &RenameManyDialog::update_preview);
    connect(case_combo_, &QComboBox::currentIndexChanged, this, &RenameManyDialog::update_preview);
    connect(rename_button_, &QPushButton::clicked, this, &RenameManyDialog::rename);
    connect(undo_button_, &QPushButton::clicked, this, &RenameManyDialog::undo);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    update_preview();
    mask_edit_->setFocus();
}

RenameManyDialog::~RenameManyDialog() = default;

// The Close button and the window frame come through here, Escape through reject(), so both need
// the check for a running batch.
void RenameManyDialog::closeEvent(QCloseEvent* event)
{
    if (running_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void RenameManyDialog::reject()
{
    if (!running_)
        QDialog::reject();
}

// Recomputes everything from the widgets on each change and keeps nothing from the previous
// preview. It only plans: no file is touched here.
void RenameManyDialog::update_preview()
{
    jobs::RenameRules rules;
    rules.mask = to_native(mask_edit_->text());
    rules.counter = {start_box_->value(), step_box_->value(), digits_box_->value()};
    rules.search = to_native(search_edit_->text());
    rules.replace = to_native(replace_edit_->text());
    rules.regex = regex_box_->isChecked();
    // Relies on the combo box listing its entries in the order of the enum.
    rules.case_change = static_cast<jobs::CaseChange>(case_combo_->currentIndex());
    const jobs::RenameRulesApplier applier(rules);
    // Kept in a member because update_buttons and rename() also refuse to go on while it is set.
    rules_error_ = applier.error();
    std::vector<jobs::RenamePair> pairs;
    if (rules_error_.empty()) {
        pairs = jobs::renamed_pairs(entries_, applier);
    } else {
        // The names stay as they are while the expression cannot be used.
        for (const jobs::RenameEntry& entry : entries_)
            pairs.push_back({entry.name, entry.name});
    }
    // The model is emptied before `plan_` is assigned, because it points into that plan; otherwise
    // the view could read rows that have just been freed.
    model_->show(nullptr);
    plan_ = jobs::plan_renames(std::move(pairs), folder_names_);
    model_->show(&plan_.renames);

    QString text;
    if (!rules_error_.empty()) {
        text = QString::fromStdString(rules_error_);
    } else if (plan_.conflicts > 0) {
        // `first` is used without a check for the end. This depends on the plan counting a
        // conflict only where a row has a conflict text.
        const auto first = std::find_if(plan_.renames.begin(), plan_.renames.end(),
                                        [](const jobs::PlannedRename& row) { return !row.conflict.empty(); });
        text = (plan_.conflicts == 1 ? u"1 name cannot be used"_s
                                     : u"%1 names cannot be used"_s.arg(plan_.conflicts))
               + u": "_s + to_display(first->names.to) + u" ("_s + QString::fromStdString(first->conflict) + u")"_s;
    } else if (plan_.changes == 0) {
        text = u"No name changes"_s;
    } else {
        text = plan_.changes == 1 ? u"1 file will be renamed"_s : u"%1 files will be renamed"_s.arg(plan_.changes);
    }
    status_->setStyleSheet(plan_.conflicts > 0 || !rules_error_.empty() ? u"color: #c62828;"_s : QString());
    status_->setText(text);
    update_buttons();
}

// Must run after any change to `running_`, `rules_error_`, `plan_` or `undo_renames_`, since the
// enabled state is not derived from them anywhere else.
void RenameManyDialog::update_buttons()
{
    rename_button_->setEnabled(!running_ && rules_error_.empty() && plan_.runnable());
    undo_button_->setEnabled(!running_ && !undo_renames_.empty());
}

void RenameManyDialog::rename()
{
    // Repeats the button's conditions because rename() is public and can be called without the
    // button.
    if (running_ || !rules_error_.empty() || !plan_.runnable())
        return;
    std::vector<jobs::RenamePair> renames;
    // Rows that keep their name are left out of the job. For a to a, b to c and d to d, only the
    // pair b to c is passed on.
    for (const jobs::PlannedRename& row : plan_.renames)
        if (row.names.from != row.names.to)
            renames.push_back(row.names);
    run(std::move(renames), false);
}

void RenameManyDialog::undo()
{
    if (running_ || undo_renames_.empty())
        return;
    // Passes a copy: the list stays as it is until finished() replaces it.
    run(undo_renames_, true);
}

// Shared by rename and undo, which differ only in the pairs, the texts and what finished() does
// with the undo list. It returns while the batch may still be running; the rest happens on
// job_done.
void RenameManyDialog::run(std::vector<jobs::RenamePair> renames, bool is_undo)
{
    std::shared_ptr<jobs::RenameManyJob> job = make_job_(std::move(renames));
    // Set before the progress dialog exists, so the buttons and both ways of closing are already
    // blocked when the job is shown.
    running_ = true;
    update_buttons();
    status_->setStyleSheet(QString());
    status_->setText(is_undo ? u"Renaming back..."_s : u"Renaming..."_s);
    auto* progress = new JobProgressDialog(job, is_undo ? u"Undoing Rename Many"_s : u"Renaming"_s, this);
    // Closing the progress dialog deletes it, and with it the connection below and that
    // connection's share of the job.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    // The captured shared_ptr keeps the job alive until its outcomes have been read. With `this`
    // as the context, the call is dropped if the dialog is gone by then.
    connect(progress, &JobProgressDialog::job_done, this, [this, progress, job, is_undo] {
        finished(*job, is_undo);
        progress->close();
    });
}

// Takes over what the job really did, which after a cancel or a failure can be less than was
// planned, and then reports it.
void RenameManyDialog::finished(const jobs::RenameManyJob& job, bool is_undo)
{
    // Cleared first, because update_preview below sets the buttons from it.
    running_ = false;
    const std::vector<jobs::RenameOutcome> outcomes = job.outcomes();
    // The entries and the folder take the names they have now.
    std::unordered_map<std::string, std::string> now; // old name -> new name
    std::size_t renamed = 0;
    for (const jobs::RenameOutcome& outcome : outcomes) {
        if (outcome.renamed) {
            now.emplace(outcome.names.from, outcome.names.to);
            ++renamed;
        }
    }
    // Each stored name is looked up once in the finished map, so chains come out right: with a to
    // b and b to c, the entry a becomes b and the entry b becomes c, and a does not run on to c.
    for (jobs::RenameEntry& entry : entries_)
        if (const auto found = now.find(entry.name); found != now.end())
            entry.name = found->second;
    // The folder's names must follow as well, or the next plan would be checked against names that
    // are no longer there.
    for (std::string& name : folder_names_)
        if (const auto found = now.find(name); found != now.end())
            name = found->second;
    // The end of an undo clears the list, so Undo is offered once per run and an undo cannot
    // itself be undone.
    undo_renames_ = is_undo ? std::vector<jobs::RenamePair>{} : job.undo_renames();

    // Stays empty when nothing was renamed; otherwise it is the new name from the first outcome
    // that succeeded.
    std::string first_name;
    for (const jobs::RenameOutcome& outcome : outcomes) {
        if (outcome.renamed) {
            first_name = outcome.names.to;
            break;
        }
    }
    // Has to come before the result text, since it writes its own message to the status line. The
    // same rules are now applied to the new names, so the preview shows what a second run would
    // do.
    update_preview();

    // Counts against the outcomes, not the selected entries: 3 renamed out of 5 outcomes gives
    // "Renamed 3 of 5 files".
    QString text = u"Renamed %1 of %2 files"_s.arg(renamed).arg(outcomes.size());
    if (is_undo)
        text = u"Renamed back %1 of %2 files"_s.arg(renamed).arg(outcomes.size());
    if (job.cancel_requested())
        text += u" (cancelled)"_s;
    const std::vector<jobs::JobFailure> failures = job.failures();
    if (!failures.empty()) {
        text += failures.size() == 1 ? u"; 1 failure:"_s : u"; %1 failures:"_s.arg(failures.size());
        // One line per failure below the summary; the label wraps and its text can be selected for
        // copying.
        for (const jobs::JobFailure& failure : failures)
            text += u"\n"_s + to_display(failure.entry) + u": "_s + to_display(failure.reason);
    }
    status_->setStyleSheet(failures.empty() ? QString() : u"color: #c62828;"_s);
    status_->setText(text);
    update_buttons();
    // Sent last, when `running_` is false and names, plan and buttons are settled, so a receiver
    // sees the dialog in its final state.
    Q_EMIT batch_done(first_name);
}

} // namespace qvl::ui
