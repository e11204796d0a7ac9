/*
 * Builds the search window and runs one search at a time. start() first has check_text() validate
 * any expressions, then copies the fields into options, and a runner carries out the job while a
 * timer calls poll(). Each poll moves the new results into the model, which the table shows
 * through a sorting proxy, so row numbers in the view and in the model can differ. A non-null
 * runner_ is what counts as running: stop() only asks the job to cancel, and the poll that sees it
 * finished drops the runner, writes the summary and emits search_finished.
 */
#include "ui/jobs/search_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "jobs/content_pattern.h"
#include "jobs/name_matcher.h"
#include "ui/jobs/search_results_model.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

// Builds the widgets first and connects the signals last, so filling in the fields here does not
// call check_text().
SearchDialog::SearchDialog(const std::string& start_folder, QWidget* parent)
    : QDialog(parent)
    , start_folder_(start_folder)
{
    setWindowTitle(u"Search Files"_s);
    setModal(false);
    resize(760, 520);

    folder_edit_ = new QLineEdit(start_folder_.shown(), this);
    auto* browse = new QPushButton(u"Browse..."_s, this);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_edit_, 1);
    folder_row->addWidget(browse);
    pattern_edit_ = new QLineEdit(u"*"_s, this);
    pattern_edit_->setToolTip(u"Name patterns separated by \";\", such as *.txt;*.md. "
                              "A pattern without * or ? finds names that contain it."_s);
    text_edit_ = new QLineEdit(this);
    text_edit_->setPlaceholderText(u"Optional"_s);
    regex_box_ = new QCheckBox(u"Regular expression"_s, this);
    regex_box_->setToolTip(u"Perl-compatible regular expressions: the text is matched within each line, "
                           "such as ^#include|TODO\\b, and the file names field is one expression found "
                           "anywhere in a name, such as ^IMG_\\d+\\.jpe?g$"_s);
    binary_box_ = new QCheckBox(u"Search binary files"_s, this);
    binary_box_->setToolTip(u"Also search files that hold NUL bytes in their first block"_s);
    auto* text_options = new QHBoxLayout;
    text_options->addWidget(regex_box_);
    text_options->addWidget(binary_box_);
    text_options->addStretch(1);
    text_error_ = new QLabel(this);
    text_error_->setWordWrap(true);
    text_error_->setStyleSheet(u"color: #c62828;"_s);
    text_error_->hide();
    name_error_ = new QLabel(this);
    name_error_->setWordWrap(true);
    name_error_->setStyleSheet(u"color: #c62828;"_s);
    name_error_->hide();
    auto* name_column = new QVBoxLayout;
    name_column->addWidget(pattern_edit_);
    name_column->addWidget(name_error_);
    auto* text_column = new QVBoxLayout;
    text_column->addWidget(text_edit_);
    text_column->addWidget(text_error_);
    text_column->addLayout(text_options);

    case_box_ = new QCheckBox(u"Match case"_s, this);
    case_box_->setToolTip(u"In file names and in the contained text"_s);
    hidden_box_ = new QCheckBox(u"Include hidden"_s, this);
    links_box_ = new QCheckBox(u"Follow links"_s, this);
    auto* options = new QHBoxLayout;
    options->addWidget(case_box_);
    options->addWidget(hidden_box_);
    options->addWidget(links_box_);
    options->addStretch(1);

    auto* form = new QFormLayout;
    form->addRow(u"Start folder:"_s, folder_row);
    form->addRow(u"File names:"_s, name_column);
    form->addRow(u"Containing text:"_s, text_column);
    form->addRow(QString(), options);

    start_button_ = new QPushButton(u"Start"_s, this);
    stop_button_ = new QPushButton(u"Stop"_s, this);
    auto* close = new QPushButton(u"Close"_s, this);
    // As the default button of the dialog, Start is pressed by Enter while the focus is in one of
    // the text fields.
    start_button_->setDefault(true);
    status_ = new QLabel(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(start_button_);
    buttons->addWidget(stop_button_);
    buttons->addWidget(close);

    model_ = new SearchResultsModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    // The view reads the proxy and never the model directly. With a sort column chosen, the proxy
    // also puts rows of later batches in their sorted place.
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(SearchResultsModel::sort_role);
    view_ = new QTableView(this);
    view_->setModel(proxy_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Arrival order until the user clicks a column.
    view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the current indicator, so the indicator must already be at
    // -1; otherwise the rows would start out sorted by a column.
    view_->setSortingEnabled(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setStretchLastSection(false);
    // The folder column takes the spare width, which is why stretching of the last section is
    // turned off above.
    view_->horizontalHeader()->setSectionResizeMode(SearchResultsModel::folder_column, QHeaderView::Stretch);
    view_->setColumnWidth(SearchResultsModel::name_column, 220);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(view_, 1);

    connect(browse, &QPushButton::clicked, this, &SearchDialog::browse);
    connect(start_button_, &QPushButton::clicked, this, &SearchDialog::start);
    connect(stop_button_, &QPushButton::clicked, this, &SearchDialog::stop);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // The index belongs to the proxy, so its row is a view row, as activate_row() expects.
    connect(view_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { activate_row(index.row()); });
    connect(&timer_, &QTimer::timeout, this, &SearchDialog::poll);
    // These four inputs are the ones check_text() reads, so the error labels follow each edit. A
    // new input to that check needs a connection here too.
    connect(text_edit_, &QLineEdit::textChanged, this, &SearchDialog::check_text);
    connect(pattern_edit_, &QLineEdit::textChanged, this, &SearchDialog::check_text);
    connect(regex_box_, &QCheckBox::toggled, this, &SearchDialog::check_text);
    connect(case_box_, &QCheckBox::toggled, this, &SearchDialog::check_text);
    update_buttons();
}

// Members are destroyed in reverse order of declaration: the timer, then the runner, then this
// dialog's reference to the job, so the job is still there while the runner shuts down.
SearchDialog::~SearchDialog() = default; // the runner cancels and joins

void SearchDialog::start()
{
    // The button is disabled during a search, but start() is public and can be called directly. A
    // second call must not clear the model or replace the runner under a live search.
    if (running())
        return;
    // The check is repeated here so that the labels are current before one of them decides the
    // focus. With both expressions invalid, the names field gets it.
    if (!check_text()) {
        (name_error_->isVisible() ? pattern_edit_ : text_edit_)->setFocus();
        return;
    }
    jobs::SearchOptions options;
    options.start_folder = start_folder_.value(folder_edit_->text());
    options.name_patterns = to_native(pattern_edit_->text());
    options.contained_text = to_native(text_edit_->text());
    options.regex = regex_box_->isChecked();
    options.search_binary = binary_box_->isChecked();
    options.case_sensitive = case_box_->isChecked();
    options.include_hidden = hidden_box_->isChecked();
    options.follow_links = links_box_->isChecked();
    // Old rows go before the new job exists, so the counts shown by poll() cover this search
    // alone.
    model_->clear();
    status_->setText(u"Searching..."_s);
    // The job is shared with the runner, and job_ keeps it readable after poll() has dropped the
    // runner. A later search replaces it.
    job_ = std::make_shared<jobs::SearchJob>(std::move(options));
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    // Results reach the list every 100 ms as a batch, not one by one, which keeps the number of
    // row insertions low.
    timer_.start(100);
    update_buttons();
}

void SearchDialog::stop()
{
    // This returns without waiting. running() stays true and Start stays disabled until a poll
    // finds the job finished, and results found up to then are still listed.
    if (job_)
        job_->cancel();
}

// Runs on each timer tick. While the job works it adds a batch and updates the count; on the first
// tick after the end it also does the closing steps, once, because it stops the timer.
void SearchDialog::poll()
{
    if (!job_)
        return;
    const bool finished = job_->finished(); // read first: no result can arrive after it
    model_->append(job_->results().take());
    if (!finished) {
        status_->setText(u"Searching... %1 found"_s.arg(model_->rowCount()));
        return;
    }
    timer_.stop();
    // Resetting the runner is what makes running() false, so it has to come before
    // update_buttons() and the signal below.
    runner_.reset();
    QString text = u"%1 found in %2 folders"_s.arg(model_->rowCount()).arg(job_->folders_searched());
    if (job_->cancel_requested())
        text += u" (stopped)"_s;
    const auto failures = job_->failures();
    if (!failures.empty()) {
        text += u"; %1 could not be read"_s.arg(failures.size());
        // The status line gives just the number of failures; the tooltip lists them, one "entry:
        // reason" per line, and trimmed() drops the last line break.
        QString details;
        for (const auto& failure : failures)
            details += to_display(failure.entry) + u": "_s + to_display(failure.reason) + u"\n"_s;
        status_->setToolTip(details.trimmed());
    } else {
        // Clears the list left by an earlier search that had failures.
        status_->setToolTip(QString());
    }
    status_->setText(text);
    update_buttons();
    // Emitted last, so a slot sees the final rows, status text and buttons, and running() already
    // false.
    Q_EMIT search_finished();
}

void SearchDialog::activate_row(int view_row)
{
    // Sorting changes the view order: the top row of the view may be row 7 of the model. A row
    // outside the view gives an invalid index and ends here, before result() would throw for it.
    const QModelIndex source = proxy_->mapToSource(proxy_->index(view_row, 0));
    if (!source.isValid())
        return;
    const auto& result = model_->result(source.row());
    Q_EMIT result_activated(to_byte_array(result.folder), to_byte_array(result.name));
}

void SearchDialog::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, u"Start Folder"_s, folder_edit_->text());
    // The chooser returns an empty string when cancelled, and the field then keeps its text.
    if (!folder.isEmpty())
        folder_edit_->setText(folder);
}

// Works out the two errors separately, so both labels can show at once. An empty error hides its
// label.
bool SearchDialog::check_text()
{
    QString error;
    // Empty text is not compiled, so a search by name alone can start with the regular expression
    // box ticked.
    if (regex_box_->isChecked() && !text_edit_->text().isEmpty()) {
        const auto compiled = jobs::ContentPattern::compile(
            {to_native(text_edit_->text()), true, case_box_->isChecked()});
        if (!compiled.pattern)
            error = u"Invalid regular expression: "_s + QString::fromStdString(compiled.error);
    }
    text_error_->setText(error);
    text_error_->setVisible(!error.isEmpty());

    QString name_error;
    // The names are checked only as an expression; with the box off, an earlier name error is
    // cleared.
    if (regex_box_->isChecked()) {
        const jobs::NameMatcher names(to_native(pattern_edit_->text()), case_box_->isChecked(), true);
        if (!names.error().empty())
            name_error = u"Invalid regular expression: "_s + QString::fromStdString(names.error());
    }
    name_error_->setText(name_error);
    name_error_->setVisible(!name_error.isEmpty());
    return error.isEmpty() && name_error.isEmpty();
}

// Must be called after every change to runner_, since both buttons follow running().
void SearchDialog::update_buttons()
{
    start_button_->setEnabled(!running());
    stop_button_->setEnabled(running());
}

} // namespace qvl::ui
