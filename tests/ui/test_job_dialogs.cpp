// The job dialogs on real widgets (offscreen): the progress window's delay and Cancel,
// the conflict dialog's answers, questions from a worker answered through dialogs,
// the copy confirmation, the search window streaming results, the checksum window.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "jobs/hashing.h"
#include "qt_wait.h"
#include "temp_dir.h"
#include "ui/jobs/checksum_dialog.h"
#include "ui/jobs/conflict_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/jobs/gui_job_questions.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/jobs/search_dialog.h"
#include "ui/jobs/search_results_model.h"

using namespace qvl;
using namespace qvl::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Works until cancelled (or for `limit`), counting files as it goes.
class SlowJob : public jobs::Job {
public:
    // With a limit of zero the end time has already come at the first check, so the job finishes
    // without counting a file.
    explicit SlowJob(std::chrono::milliseconds limit) : limit_(limit) {}

protected:
    // Announces its totals first, then polls the cancel flag and the clock about every 2 ms, so a
    // cancelled job ends almost at once instead of at its limit.
    void execute() override
    {
        add_totals(1000, 1000 * 4096);
        set_totals_known();
        const auto end = std::chrono::steady_clock::now() + limit_;
        while (!cancel_requested() && std::chrono::steady_clock::now() < end) {
            // The progress test looks for a label with exactly this text.
            set_current_file("/some/file");
            add_files_done(1);
            add_bytes_done(4096);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::chrono::milliseconds limit_;
};

// Returns the first visible top-level widget of type T, or null. Hidden ones are passed over, so a
// dialog that was answered but not yet deleted counts as gone.
template <typename T>
T* find_top_level()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

TEST(JobProgressDialog, AppearsAfterTheDelayShowsProgressAndCancelStopsTheJob)
{
    // Thirty seconds is far beyond the waits below, so the job can end in time just by being
    // cancelled.
    auto job = std::make_shared<SlowJob>(std::chrono::seconds(30));
    QElapsedTimer clock; // started first, so it never shows less time than the dialog's
    clock.start();
    JobProgressDialog dialog(job, u"Copying"_s, nullptr, std::chrono::milliseconds(400));
    QSignalSpy done(&dialog, &JobProgressDialog::job_done);
    ASSERT_TRUE(wait_for([&] { return dialog.isVisible(); }));
    EXPECT_GE(clock.elapsed(), 400); // not shown before the delay
    // The label is found by its text, so the test does not depend on where the dialog places it.
    const auto files = dialog.findChildren<QLabel*>();
    bool shows_file = false;
    for (const auto* label : files)
        shows_file = shows_file || label->text() == u"/some/file"_s;
    EXPECT_TRUE(shows_file);

    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    // The request is visible as soon as the click returns. The job itself ends a little later,
    // which the wait below covers.
    EXPECT_TRUE(job->cancel_requested());
    ASSERT_TRUE(done.wait(3000));
    EXPECT_TRUE(job->finished());
    EXPECT_TRUE(dialog.job_finished());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(JobProgressDialog, QuickJobNeverShows)
{
    auto job = std::make_shared<SlowJob>(std::chrono::milliseconds(0));
    JobProgressDialog dialog(job, u"Copying"_s, nullptr);
    bool ever_visible = false;
    // Visibility is sampled at the moment the job ends, since a check made after the wait would
    // miss a window that was shown and hidden again.
    QObject::connect(&dialog, &JobProgressDialog::job_done, [&] { ever_visible = ever_visible || dialog.isVisible(); });
    QSignalSpy done(&dialog, &JobProgressDialog::job_done);
    ASSERT_TRUE(done.wait(3000));
    EXPECT_FALSE(ever_visible);
    EXPECT_FALSE(dialog.isVisible());
}

// A conflict between two plain files, with different sizes and a free name to propose. Tests
// change single fields to get other cases.
jobs::ConflictQuestion file_question()
{
    jobs::ConflictQuestion question;
    question.source = "/src/a.txt";
    question.target = "/dst/a.txt";
    question.source_size = 10;
    question.target_size = 20;
    question.proposed_name = "a (2).txt";
    return question;
}

TEST(ConflictDialog, EachButtonGivesItsAnswer)
{
    // An answer closes the dialog, so each choice gets a new one.
    for (auto choice : {jobs::ConflictChoice::overwrite, jobs::ConflictChoice::overwrite_if_older,
                        jobs::ConflictChoice::skip, jobs::ConflictChoice::rename, jobs::ConflictChoice::cancel}) {
        ConflictDialog dialog(file_question(), nullptr);
        dialog.show();
        QTest::mouseClick(dialog.button(choice), Qt::LeftButton);
        EXPECT_EQ(dialog.answer().choice, choice);
        EXPECT_FALSE(dialog.answer().apply_to_all);
        // Cancel is the one answer that rejects the dialog. Skip also accepts it, so a caller has
        // to read answer() to tell the choices apart.
        EXPECT_EQ(dialog.result(), choice == jobs::ConflictChoice::cancel ? QDialog::Rejected : QDialog::Accepted);
    }
}

TEST(ConflictDialog, RenameTakesTheEditedNameAndApplyToAll)
{
    ConflictDialog dialog(file_question(), nullptr);
    EXPECT_EQ(dialog.rename_edit()->text(), u"a (2).txt"_s);
    // A slash would make the name a path, so Rename is disabled while the field holds one.
    dialog.rename_edit()->setText(u"bad/name"_s);
    EXPECT_FALSE(dialog.button(jobs::ConflictChoice::rename)->isEnabled());
    // A valid name has to enable the button again, as a click on a disabled button does nothing
    // and the choice below would not be rename.
    dialog.rename_edit()->setText(u"\u00e9t\u00e9.txt"_s);
    dialog.apply_to_all_box()->setChecked(true);
    QTest::mouseClick(dialog.button(jobs::ConflictChoice::rename), Qt::LeftButton);
    EXPECT_EQ(dialog.answer().choice, jobs::ConflictChoice::rename);
    // The typed name comes back as UTF-8, where é is the two bytes C3 A9.
    EXPECT_EQ(dialog.answer().new_name, "\xc3\xa9t\xc3\xa9.txt");
    EXPECT_TRUE(dialog.answer().apply_to_all);
}

TEST(ConflictDialog, ProposedNameKeepsItsBytesAndKindsThatDifferCannotBeOverwritten)
{
    auto question = file_question();
    // A lone E9 byte cannot survive a trip through the text field as UTF-8. The expected answer
    // therefore requires the original bytes to be kept for as long as the field is not edited.
    question.proposed_name = "caf\xe9 (2)"; // not UTF-8
    // The source is still a file, so neither way of overwriting is offered, while renaming stays
    // possible.
    question.target_is_dir = true;
    ConflictDialog dialog(question, nullptr);
    EXPECT_FALSE(dialog.button(jobs::ConflictChoice::overwrite)->isEnabled());
    EXPECT_FALSE(dialog.button(jobs::ConflictChoice::overwrite_if_older)->isEnabled());
    QTest::mouseClick(dialog.button(jobs::ConflictChoice::rename), Qt::LeftButton);
    EXPECT_EQ(dialog.answer().new_name, "caf\xe9 (2)");
}

TEST(JobErrorBox, EachButtonMapsToItsChoice)
{
    // Pairs the object name of a button with the choice that a click on it must produce.
    const struct {
        const char* object_name;
        jobs::ErrorChoice choice;
    } cases[] = {{"retry", jobs::ErrorChoice::retry},
                 {"skip", jobs::ErrorChoice::skip},
                 {"skip_all", jobs::ErrorChoice::skip_all},
                 {"cancel", jobs::ErrorChoice::cancel}};
    for (const auto& c : cases) {
        // The box has no parent to delete it, so the test owns it.
        std::unique_ptr<QMessageBox> box(make_job_error_box({"/src/x", "No space left on device"}, nullptr));
        EXPECT_TRUE(box->text().contains(u"No space left on device"_s));
        box->show();
        auto* button = box->findChild<QAbstractButton*>(QString::fromUtf8(c.object_name));
        ASSERT_NE(button, nullptr) << c.object_name;
        QTest::mouseClick(button, Qt::LeftButton);
        // The choice is read from the box after the click, so the box must still exist here.
        EXPECT_EQ(job_error_choice(box.get()), c.choice) << c.object_name;
    }
}

TEST(CopyCommands, ConflictFromTheWorkerIsAnsweredInADialog)
{
    TempDir dir;
    // Both names already exist in the target with other contents, which makes two conflicts for
    // one job.
    dir.file("src/a.txt", "new a");
    dir.file("src/b.txt", "new b");
    dir.file("dst/a.txt", "old a");
    dir.file("dst/b.txt", "old b");
    bool finished = false;
    JobProgressDialog* progress = start_copy_job(nullptr, {dir.str() + "/src/a.txt", dir.str() + "/src/b.txt"},
                                                 dir.str() + "/dst", false, [&](const qvl::jobs::Job&) { finished = true; });
    // The progress window deletes itself after the job, so a plain pointer would dangle. QPointer
    // turns null instead.
    QPointer<JobProgressDialog> alive = progress;

    ConflictDialog* conflict = nullptr;
    // The lambda also stores the dialog it finds. The question comes from the worker, so it can
    // appear only while the wait lets events run.
    ASSERT_TRUE(wait_for([&] { return (conflict = find_top_level<ConflictDialog>()) != nullptr; }));
    // Ticked before the click, because the click closes the dialog and fixes the answer.
    conflict->apply_to_all_box()->setChecked(true);
    QTest::mouseClick(conflict->button(jobs::ConflictChoice::overwrite), Qt::LeftButton);

    // One dialog was answered for two conflicts. If the second file were asked about as well, the
    // job would wait for that answer and never get here.
    ASSERT_TRUE(wait_for([&] { return finished; }));
    EXPECT_EQ(read_file(dir / "dst/a.txt"), "new a");
    EXPECT_EQ(read_file(dir / "dst/b.txt"), "new b"); // apply to all: asked once
    EXPECT_EQ(find_top_level<ConflictDialog>(), nullptr);
    EXPECT_TRUE(wait_for([&] { return alive.isNull(); })); // the window deletes itself
}

TEST(CopyCommands, CancelWhileAQuestionIsOpenEndsTheJobAndClosesTheQuestion)
{
    TempDir dir;
    dir.file("src/a.txt", "new");
    dir.file("dst/a.txt", "old");
    bool finished = false;
    JobProgressDialog* progress =
        start_copy_job(nullptr, {dir.str() + "/src/a.txt"}, dir.str() + "/dst", true, [&](const qvl::jobs::Job&) { finished = true; });
    ASSERT_TRUE(wait_for([&] { return find_top_level<ConflictDialog>() != nullptr; }));
    // Cancels the job directly and leaves the question unanswered, so the worker has to be
    // released from its wait without a click.
    progress->job().cancel();
    ASSERT_TRUE(wait_for([&] { return finished; }));
    EXPECT_TRUE(wait_for([&] { return find_top_level<ConflictDialog>() == nullptr; }));
    // An unanswered conflict must change neither side: the target keeps its old content and the
    // source stays in place.
    EXPECT_EQ(read_file(dir / "dst/a.txt"), "old");
    EXPECT_EQ(read_file(dir / "src/a.txt"), "new");
}

TEST(CopyCommands, ConfirmationKeepsTheDestinationBytesOrTakesTheEditAndRuns)
{
    // The destination is not valid UTF-8 and must come back byte for byte when nobody edits it.
    // The true argument turns the title and the button into Move.
    CopyConfirmDialog unchanged({"/x/one"}, "/tmp/caf\xe9", true, nullptr);
    EXPECT_EQ(unchanged.destination(), "/tmp/caf\xe9");
    EXPECT_EQ(unchanged.windowTitle(), u"Move"_s);
    EXPECT_EQ(unchanged.confirm_button()->text(), u"Move"_s);

    TempDir dir;
    dir.file("src/a.txt", "a");
    dir.file("src/b.txt", "b");
    dir.dir("elsewhere");
    bool finished = false;
    // Returns the confirmation dialog first. The job runs after it is confirmed, so its
    // destination can still be changed here.
    QDialog* confirm = run_copy_job(nullptr, {dir.str() + "/src/a.txt", dir.str() + "/src/b.txt"}, dir.str() + "/dst",
                                    false, [&](const qvl::jobs::Job&) { finished = true; });
    // An unchecked cast, valid because run_copy_job makes its confirmation a CopyConfirmDialog.
    auto* typed = static_cast<CopyConfirmDialog*>(confirm);
    bool names_count = false;
    for (const auto* label : confirm->findChildren<QLabel*>())
        names_count = names_count || label->text() == u"Copy 2 entries to:"_s;
    EXPECT_TRUE(names_count);
    // From here the edited text is the destination, in place of the dst folder given to
    // run_copy_job.
    typed->destination_edit()->setText(QString::fromStdString(dir.str() + "/elsewhere"));
    QTest::mouseClick(typed->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return finished; }));
    EXPECT_EQ(read_file(dir / "elsewhere/a.txt"), "a");
    EXPECT_EQ(read_file(dir / "elsewhere/b.txt"), "b");
}

TEST(SearchDialog, StreamsResultsCountsThemAndReportsTheActivatedOne)
{
    TempDir dir;
    // Thirty files, each in a folder of its own. The upper-case ending makes the *.txt search
    // prove that it ignores case.
    for (int i = 0; i < 30; ++i)
        dir.file("folder" + std::to_string(i) + "/note" + std::to_string(i) + ".TXT", "x");
    // A name that is not UTF-8 must be found, sorted and reported too. skip.md does not match the
    // pattern.
    dir.file("other/caf\xe9.txt", "not utf-8 name");
    dir.file("other/skip.md", "");

    SearchDialog dialog(dir.str(), nullptr);
    dialog.show();
    EXPECT_EQ(dialog.start_folder_edit()->text(), QString::fromStdString(dir.str()));
    dialog.pattern_edit()->setText(u"*.txt"_s);
    QSignalSpy finished(&dialog, &SearchDialog::search_finished);
    QSignalSpy activated(&dialog, &SearchDialog::result_activated);
    int batches = 0;
    // How many batches arrive depends on timing, so the test asks for at least one rather than a
    // fixed number.
    QObject::connect(dialog.results(), &QAbstractItemModel::rowsInserted, [&] { ++batches; });
    QTest::mouseClick(dialog.start_button(), Qt::LeftButton);
    // Checked before any event is processed: the click alone must mark the search as running and
    // block a second start.
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(dialog.start_button()->isEnabled());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(dialog.running());
    // The 30 notes and the Latin-1 name make 31.
    EXPECT_EQ(dialog.results()->rowCount(), 31);
    EXPECT_GE(batches, 1);
    EXPECT_TRUE(dialog.status_label()->text().startsWith(u"31 found"_s)) << dialog.status_label()->text().toStdString();
    // Size and time are read when shown: every "noteN.TXT" holds one byte.
    const auto* model = dialog.results();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Leaves out the Latin-1 file, whose 14 bytes of content would show another size.
        if (model->result(row).name.starts_with("note")) {
            EXPECT_EQ(model->data(model->index(row, SearchResultsModel::size_column)).toString(), u"1.0 B"_s);
            EXPECT_FALSE(model->data(model->index(row, SearchResultsModel::modified_column)).toString().isEmpty());
        }
    }

    // Sorting by name puts the Latin-1 name ("caf\xe9") before "note..." and reports its bytes.
    dialog.view()->sortByColumn(SearchResultsModel::name_column, Qt::AscendingOrder);
    dialog.activate_row(0);
    // A fatal check, as the lines below index into the first recorded signal.
    ASSERT_EQ(activated.size(), 1);
    // Folder and name arrive as two byte arrays, so the E9 byte is not changed by a text
    // conversion.
    EXPECT_EQ(activated[0][0].toByteArray(), QByteArray::fromStdString(dir.str() + "/other"));
    EXPECT_EQ(activated[0][1].toByteArray(), QByteArray("caf\xe9.txt"));
}

TEST(SearchDialog, StopEndsALongSearch)
{
    TempDir dir;
    // 300 files of 64 KiB give the content search about 19 MB to read, enough for a stop to come
    // while it works.
    for (int i = 0; i < 300; ++i)
        dir.file("d" + std::to_string(i) + "/big.bin", std::string(64 * 1024, 'x'));
    SearchDialog dialog(dir.str(), nullptr);
    dialog.text_edit()->setText(u"not to be found"_s);
    QSignalSpy finished(&dialog, &SearchDialog::search_finished);
    dialog.start();
    // Stopped with no event processing in between. The finished signal must still come, or the
    // wait below fails.
    dialog.stop();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(dialog.results()->rowCount(), 0);
    // Both endings are accepted, because the search may get through its work before it notices the
    // stop.
    EXPECT_TRUE(dialog.status_label()->text().contains(u"stopped"_s) || dialog.status_label()->text().startsWith(u"0 found"_s));
}

TEST(ChecksumDialog, CalculatesSavesAndVerifies)
{
    TempDir dir;
    dir.file("abc.txt", "abc");
    dir.file("sub/empty", "");
    // One file and one folder are selected, and hashing starts by itself without a click. The
    // folder is entered, so its empty file gets a line too.
    ChecksumDialog dialog(dir.str(), {dir.str() + "/abc.txt", dir.str() + "/sub"}, nullptr);
    dialog.show();
    QSignalSpy done(&dialog, &ChecksumDialog::job_finished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(dialog.algorithm(), jobs::HashAlgorithm::sha256);
    // A line is the hash, two spaces and the path relative to the dialog's folder, in the layout
    // of the sha256sum tool.
    const std::string expected = jobs::hash_hex(jobs::HashAlgorithm::sha256, "abc") + "  abc.txt\n"
        + jobs::hash_hex(jobs::HashAlgorithm::sha256, "") + "  sub/empty\n";
    EXPECT_EQ(dialog.output(), expected);
    EXPECT_EQ(dialog.text_view()->toPlainText().toStdString(), expected);
    EXPECT_TRUE(dialog.save_button()->isEnabled());
    EXPECT_FALSE(dialog.verify_button()->isEnabled()); // two entries selected
    EXPECT_EQ(dialog.suggested_file_name(), "checksums.sha256");

    // Choosing another algorithm calculates again by itself, which is why the same spy sees a
    // second job_finished.
    dialog.algorithm_box()->setCurrentIndex(dialog.algorithm_box()->findText(u"MD5"_s));
    ASSERT_TRUE(done.wait(5000));
    // An MD5 hash is 32 hex digits, so this takes the hash of the first line, abc.txt.
    EXPECT_EQ(dialog.output().substr(0, 32), jobs::hash_hex(jobs::HashAlgorithm::md5, "abc"));
    QString error;
    ASSERT_TRUE(dialog.save_to(dir.str() + "/list.md5", error)) << error.toStdString();
    EXPECT_EQ(read_file(dir / "list.md5"), dialog.output());

    // Changed after the list was saved, so its stored hash no longer matches, while sub/empty
    // still does.
    dir.file("abc.txt", "changed");
    ChecksumDialog verifier(dir.str(), {dir.str() + "/list.md5"}, nullptr);
    QSignalSpy verifier_done(&verifier, &ChecksumDialog::job_finished);
    // The first job hashes the list file itself. Verify is pressed after it ends, and the second
    // wait is for the verification.
    ASSERT_TRUE(verifier_done.wait(5000));
    ASSERT_TRUE(verifier.verify_button()->isEnabled());
    QTest::mouseClick(verifier.verify_button(), Qt::LeftButton);
    ASSERT_TRUE(verifier_done.wait(5000));
    const QString report = verifier.text_view()->toPlainText();
    EXPECT_TRUE(report.contains(u"abc.txt: FAILED"_s)) << report.toStdString();
    EXPECT_TRUE(report.contains(u"sub/empty: OK"_s));
    EXPECT_EQ(verifier.status_label()->text(), u"1 OK, 1 FAILED, 0 missing"_s);
    EXPECT_FALSE(verifier.save_button()->isEnabled()); // a report is not a checksum list
}

} // namespace
