#include "ui/jobs/conflict_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <string_view>

#include "core/platform/platform.h"
#include "jobs/conflict_resolution.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {
namespace {

// Where the existing entry lies, as the message names it: "." for a bare name.
std::string shown_folder(std::string_view path)
{
    std::string folder = platform::folder_of(path);
    return folder.empty() ? std::string(".") : folder;
}

QString describe(bool is_dir, std::uint64_t size, std::int64_t modified_ns)
{
    const QString kind = is_dir ? u"folder"_s : size_text(size);
    return u"%1, modified %2"_s.arg(kind, modified_text(modified_ns));
}

} // namespace

bool is_valid_entry_name(const QString& name)
{
    return jobs::valid_entry_name(to_native(name));
}

ConflictDialog::ConflictDialog(const jobs::ConflictQuestion& question, QWidget* parent)
    : QDialog(parent)
    , proposed_name_(question.proposed_name)
{
    setWindowTitle(question.target_is_dir ? u"Folder Exists"_s : u"File Exists"_s);
    setModal(true);

    auto* message = new QLabel(u"An entry named \u201C%1\u201D already exists in %2."_s.arg(
                                   to_display(platform::final_component(question.target)),
                                   to_display(shown_folder(question.target))),
                               this);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);

    auto* details = new QGridLayout;
    details->addWidget(new QLabel(u"Existing:"_s, this), 0, 0);
    details->addWidget(new QLabel(describe(question.target_is_dir, question.target_size, question.target_modified_ns), this), 0, 1);
    details->addWidget(new QLabel(u"New:"_s, this), 1, 0);
    auto* source = new QLabel(describe(question.source_is_dir, question.source_size, question.source_modified_ns)
                                  + u"\n"_s + to_display(question.source),
                              this);
    source->setTextFormat(Qt::PlainText);
    details->addWidget(source, 1, 1);
    if (question.partial_bytes > 0) {
        auto* partial = new QLabel(
            u"A partial copy of %1 is there from an earlier transfer."_s.arg(size_text(question.partial_bytes)), this);
        partial->setObjectName(u"partial_copy"_s);
        details->addWidget(partial, 2, 0, 1, 2);
    }

    rename_edit_ = new QLineEdit(proposed_name_.shown(), this);
    rename_ = new QPushButton(u"Rename"_s, this);
    auto* rename_row = new QHBoxLayout;
    rename_row->addWidget(new QLabel(u"New name:"_s, this));
    rename_row->addWidget(rename_edit_, 1);
    rename_row->addWidget(rename_);
    connect(rename_edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { rename_->setEnabled(is_valid_entry_name(text)); });

    apply_to_all_ = new QCheckBox(u"Apply to all"_s, this);

    overwrite_ = new QPushButton(u"Overwrite"_s, this);
    overwrite_if_older_ = new QPushButton(u"Overwrite if older"_s, this);
    skip_ = new QPushButton(u"Skip"_s, this);
    resume_ = new QPushButton(u"Resume"_s, this);
    cancel_ = new QPushButton(u"Cancel"_s, this);
    // A folder never replaces a file or the reverse; only Skip and Rename apply then.
    const bool same_kind = question.source_is_dir == question.target_is_dir;
    overwrite_->setEnabled(same_kind);
    overwrite_if_older_->setEnabled(same_kind);
    // Going on from the partial file is what the user most likely wants when it is there.
    const bool resumable = question.partial_bytes > 0;
    resume_->setHidden(!resumable);
    (resumable ? resume_ : skip_)->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(resume_);
    buttons->addWidget(overwrite_);
    buttons->addWidget(overwrite_if_older_);
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addLayout(details);
    layout->addLayout(rename_row);
    layout->addWidget(apply_to_all_);
    layout->addLayout(buttons);

    connect(overwrite_, &QPushButton::clicked, this, [this] { choose(jobs::ConflictChoice::overwrite); });
    connect(overwrite_if_older_, &QPushButton::clicked, this,
            [this] { choose(jobs::ConflictChoice::overwrite_if_older); });
    connect(skip_, &QPushButton::clicked, this, [this] { choose(jobs::ConflictChoice::skip); });
    connect(rename_, &QPushButton::clicked, this, [this] { choose(jobs::ConflictChoice::rename); });
    connect(resume_, &QPushButton::clicked, this, [this] { choose(jobs::ConflictChoice::resume); });
    connect(cancel_, &QPushButton::clicked, this, [this] { choose(jobs::ConflictChoice::cancel); });
}

QPushButton* ConflictDialog::button(jobs::ConflictChoice choice) const
{
    switch (choice) {
    case jobs::ConflictChoice::overwrite: return overwrite_;
    case jobs::ConflictChoice::overwrite_if_older: return overwrite_if_older_;
    case jobs::ConflictChoice::skip: return skip_;
    case jobs::ConflictChoice::rename: return rename_;
    case jobs::ConflictChoice::cancel: return cancel_;
    case jobs::ConflictChoice::resume: return resume_;
    }
    return nullptr;
}

void ConflictDialog::choose(jobs::ConflictChoice choice)
{
    answer_.choice = choice;
    answer_.apply_to_all = choice != jobs::ConflictChoice::cancel && apply_to_all_->isChecked();
    answer_.new_name = choice == jobs::ConflictChoice::rename ? proposed_name_.value(rename_edit_->text()) : std::string();
    if (choice == jobs::ConflictChoice::cancel)
        reject();
    else
        accept();
}

} // namespace qvl::ui
