#include "ui/jobs/gui_job_questions.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <future>
#include <memory>

#include "ui/jobs/conflict_dialog.h"
#include "ui/widgets/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {
namespace {

// One question in flight between the worker and the GUI thread.
template <typename Answer>
struct PendingQuestion {
    std::promise<Answer> promise;
    std::atomic<bool> answered{false};
    std::atomic<bool> abandoned{false}; // the worker stopped waiting (job cancelled)
    QPointer<QDialog> dialog;           // GUI thread only

    void answer(Answer value)
    {
        if (!answered.exchange(true))
            promise.set_value(std::move(value));
    }
};

// Runs `show` on the GUI thread and waits for the answer it gives, or for Cancel (the
// job's cancel flag, or the questions closed).
template <typename Answer, typename Show>
Answer ask_on_gui_thread(const std::atomic<bool>* cancel, const std::shared_ptr<std::atomic<bool>>& closed,
                         Answer on_cancel, Show show)
{
    const auto stopped = [&] {
        return (cancel && cancel->load(std::memory_order_relaxed)) || closed->load(std::memory_order_relaxed);
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || stopped())
        return on_cancel;
    auto pending = std::make_shared<PendingQuestion<Answer>>();
    auto future = pending->promise.get_future();
    QMetaObject::invokeMethod(
        application,
        [pending, show, on_cancel] {
            if (pending->abandoned)
                return;
            show(pending);
            // A dialog destroyed unanswered (its window closed under it) must not leave
            // the worker waiting for ever.
            if (pending->dialog)
                QObject::connect(pending->dialog.data(), &QObject::destroyed,
                                 [pending, on_cancel] { pending->answer(on_cancel); });
            else
                pending->answer(on_cancel);
        },
        Qt::QueuedConnection);
    for (;;) {
        if (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
            return future.get();
        if (stopped()) {
            pending->abandoned = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [pending] {
                    if (pending->dialog)
                        pending->dialog->close();
                },
                Qt::QueuedConnection);
            return on_cancel;
        }
    }
}

} // namespace

GuiJobQuestions::GuiJobQuestions(QWidget* parent)
    : parent_(parent)
    , had_parent_(parent != nullptr)
{
}

QWidget* GuiJobQuestions::question_parent() const
{
    if (!progress_)
        return parent_;
    if (!progress_->isVisible())
        progress_->show();
    return progress_;
}

jobs::ConflictAnswer GuiJobQuestions::ask_conflict(const jobs::ConflictQuestion& question)
{
    return ask_on_gui_thread(cancel_, closed_, jobs::ConflictAnswer{jobs::ConflictChoice::cancel, {}, false},
                             [this, question](const auto& pending) {
                                 if (parent_gone())
                                     return;
                                 auto* dialog = new ConflictDialog(question, question_parent());
                                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                                 pending->dialog = dialog;
                                 QObject::connect(dialog, &QDialog::finished, dialog,
                                                  [pending, dialog] { pending->answer(dialog->answer()); });
                                 dialog->open();
                             });
}

jobs::ErrorChoice GuiJobQuestions::ask_error(const jobs::ErrorQuestion& question)
{
    return ask_on_gui_thread(cancel_, closed_, jobs::ErrorChoice::cancel, [this, question](const auto& pending) {
        if (parent_gone())
            return;
        QMessageBox* box = make_job_error_box(question, question_parent());
        box->setAttribute(Qt::WA_DeleteOnClose);
        pending->dialog = box;
        QObject::connect(box, &QDialog::finished, box, [pending, box] { pending->answer(job_error_choice(box)); });
        box->open();
    });
}

QMessageBox* make_job_error_box(const jobs::ErrorQuestion& question, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Warning, u"Error"_s,
                                to_display(question.entry) + u"\n\n"_s + to_display(question.message),
                                QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->addButton(u"Retry"_s, QMessageBox::AcceptRole)->setObjectName(u"retry"_s);
    auto* skip = box->addButton(u"Skip"_s, QMessageBox::AcceptRole);
    skip->setObjectName(u"skip"_s);
    box->addButton(u"Skip All"_s, QMessageBox::AcceptRole)->setObjectName(u"skip_all"_s);
    box->addButton(QMessageBox::Cancel)->setObjectName(u"cancel"_s);
    box->setDefaultButton(skip);
    box->setEscapeButton(QMessageBox::Cancel);
    return box;
}

jobs::ErrorChoice job_error_choice(QMessageBox* box)
{
    const QAbstractButton* clicked = box->clickedButton();
    const QString name = clicked ? clicked->objectName() : QString();
    if (name == u"retry"_s)
        return jobs::ErrorChoice::retry;
    if (name == u"skip"_s)
        return jobs::ErrorChoice::skip;
    if (name == u"skip_all"_s)
        return jobs::ErrorChoice::skip_all;
    return jobs::ErrorChoice::cancel;
}

} // namespace qvl::ui
