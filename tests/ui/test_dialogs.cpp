// The connection dialog and the preferences dialog.
#include "window_fixture.h"

#include "core/config/connection_store.h"
#include "ui/remote/connection_dialog.h"
#include "ui/window/preferences_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace qvl::ui;

namespace {

// Pending events run first, so a dialog that is shown through the event loop is up by the time of
// the search. Among sibling dialogs the last child is the one added latest, which matters when an
// earlier one is closed but not yet deleted. Returns null when there is none, which is how a test
// checks that a command opened nothing.
template <typename Dialog>
Dialog* open_dialog(QMainWindow* root)
{
    QApplication::processEvents();
    const auto dialogs = root->findChildren<Dialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

// Matches the exact label, including any mnemonic ampersand, and returns null when no button has
// it.
QPushButton* button(QWidget* dialog, const QString& label)
{
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
        if (candidate->text() == label)
            return candidate;
    return nullptr;
}

} // namespace

// The window is opened in SetUp with support on, so a test that needs other start conditions must
// change them afterwards, as the ones that switch support off or block the store file do.
class ConnectionDialogTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Set before the window opens, so that the window is built with support already on.
        REMOTE_SUPPORT = true;
        open_window();
        window->root->show();
    }
    void TearDown() override
    {
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }
    // A type other than "ftp" or "ftps" opens the SFTP dialog. The result is null if the command
    // opened none.
    ConnectionDialog* open(const char* type)
    {
        if (std::string(type) == "ftp")
            window->new_ftp_connection();
        else if (std::string(type) == "ftps")
            window->new_ftps_connection();
        else
            window->new_sftp_connection();
        return open_dialog<ConnectionDialog>(window->root);
    }
    // The dialog for `type` with host, port and user typed in.
    ConnectionDialog* open_filled(const char* type, const char* host, const char* port, const char* user)
    {
        ConnectionDialog* dialog = open(type);
        if (!dialog)
            return nullptr;
        QTest::keyClicks(dialog->host_entry, QString::fromUtf8(host));
        // The port field already holds a proposed number, which setText replaces; typed keys would
        // be added to it, turning 21 and 2121 into one long number.
        dialog->port_entry->setText(QString::fromUtf8(port));
        QTest::keyClicks(dialog->username_entry, QString::fromUtf8(user));
        return dialog;
    }
    // Reads the file anew on each call, so tests compare what reached the disk and not what a
    // dialog or the window holds in memory.
    std::vector<ConnectionInfo> saved() const { return ConnectionStore(home / ".qvl/connections.json").load(); }
};

TEST_F(ConnectionDialogTest, WithoutRemoteSupportBothCommandsReportInsteadOfOpening)
{
    // Switched off after the window was opened with support on, so the commands have to look at
    // the flag when they are called.
    REMOTE_SUPPORT = false;
    window->new_ftp_connection();
    window->new_sftp_connection();
    EXPECT_EQ(open_dialog<ConnectionDialog>(window->root), nullptr);
    // One box for each command, both with the same text, so the loop can check them alike.
    ASSERT_EQ(prompts->shown.size(), 2u);
    for (const auto& box : prompts->shown) {
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.title, QStringLiteral("Not Available"));
        EXPECT_EQ(box.text, QStringLiteral("Remote connection support not available.\nPlease install required dependencies."));
    }
}

TEST_F(ConnectionDialogTest, OpensModalWithTitleProposedPortAndMaskedPassword)
{
    ConnectionDialog* ftp = open("ftp");
    ASSERT_NE(ftp, nullptr);
    EXPECT_TRUE(ftp->isVisible());
    EXPECT_EQ(ftp->windowTitle(), QStringLiteral("New FTP Connection"));
    EXPECT_EQ(ftp->size(), QSize(400, 300));
    EXPECT_EQ(ftp->windowModality(), Qt::ApplicationModal);
    // The modal flag alone would not show that the dialog is in effect blocking the window; Qt's
    // active modal widget does.
    EXPECT_EQ(QApplication::activeModalWidget(), ftp);
    EXPECT_EQ(ftp->port_entry->text(), QStringLiteral("21"));
    EXPECT_TRUE(ftp->host_entry->text().isEmpty());
    EXPECT_FALSE(ftp->host_entry->hasFocus());
    EXPECT_EQ(ftp->password_entry->echoMode(), QLineEdit::Password);
    // The mask character comes from the style, so it is asked of the style with the password field
    // as the widget concerned.
    EXPECT_EQ(ftp->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, ftp->password_entry), '*');
    QStringList labels;
    for (QLabel* label : ftp->findChildren<QLabel*>())
        labels << label->text();
    // The comparison is on order as well as text: findChildren lists the labels as children of the
    // dialog, so adding or moving a row changes this list.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Name:"), QStringLiteral("Host:"), QStringLiteral("Port:"),
                                   QStringLiteral("Username:"), QStringLiteral("Password:")}));
    EXPECT_EQ(ftp->keys_only_box, nullptr) << "an FTP login always has a password";
    // The FTP dialog is application modal, so it is closed before the second one opens.
    ftp->close();
    QApplication::processEvents();

    ConnectionDialog* sftp = open("sftp");
    ASSERT_NE(sftp, nullptr);
    EXPECT_EQ(sftp->windowTitle(), QStringLiteral("New SFTP Connection"));
    EXPECT_EQ(sftp->port_entry->text(), QStringLiteral("22"));
    ASSERT_NE(sftp->keys_only_box, nullptr);
    EXPECT_EQ(sftp->keys_only_box->text(), QStringLiteral("Keys only"));
    EXPECT_FALSE(sftp->keys_only_box->isChecked());
}

TEST_F(ConnectionDialogTest, SaveWithEmptyFieldsBuildsTheRecordAndClosesAfterTheBox)
{
    ConnectionDialog* dialog = open("ftp");
    std::optional<ConnectionInfo> saved;
    bool visible_at_box = false;
    dialog->on_saved = [&](const ConnectionInfo& info) { saved = info; };
    // A QPointer turns null when the dialog is deleted, so the end of the test can check the
    // deletion without touching freed memory.
    QPointer<ConnectionDialog> guard = dialog;
    QTest::mouseClick(button(dialog, QStringLiteral("Save")), Qt::LeftButton);
    // The box was parented to the dialog, which still stood when it was shown.
    visible_at_box = prompts->last_parent == dialog;
    QApplication::processEvents();
    // processEvents does not by itself carry out a deleteLater requested at this level, so
    // deferred deletions are sent explicitly before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(saved.has_value());
    // The name is built as user@host, so with both fields empty only the "@" is left. Empty fields
    // do not stop a save; the port still has its proposed 21.
    EXPECT_EQ(saved->name, "@");
    EXPECT_EQ(saved->type, "ftp");
    EXPECT_EQ(saved->host, "");
    EXPECT_EQ(saved->port, 21);
    EXPECT_EQ(saved->username, "");
    EXPECT_EQ(saved->password, "");
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Saved"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("FTP connection saved successfully!"));
    EXPECT_TRUE(visible_at_box);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ConnectionDialogTest, PasswordIsMaskedButRecordedAsTyped)
{
    ConnectionDialog* dialog = open("sftp");
    QTest::keyClicks(dialog->host_entry, QStringLiteral("example.net"));
    QTest::keyClicks(dialog->username_entry, QStringLiteral("ann"));
    QTest::keyClicks(dialog->password_entry, QStringLiteral("p*ss w0rd"));
    // Nine characters were typed, so nine stars show. The password has a star and a space of its
    // own, so a record built from the displayed text would differ from the typed one.
    EXPECT_EQ(dialog->password_entry->displayText(), QStringLiteral("*********"));
    const auto info = dialog->connection_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "ann@example.net");
    EXPECT_EQ(info->password, "p*ss w0rd");
    dialog->save_connection();
    // Only the last box is checked, because saving a password may show another box before this
    // one.
    EXPECT_EQ(prompts->shown.back().text, QStringLiteral("SFTP connection saved successfully!"));
    // Kept in the saved connections, never with the password.
    const std::string saved = read_file(home / ".qvl/connections.json");
    // Finding the name first proves that the record was written; otherwise the missing password
    // would also be true of an empty file.
    EXPECT_NE(saved.find("ann@example.net"), std::string::npos);
    EXPECT_EQ(saved.find("p*ss w0rd"), std::string::npos);
}

TEST_F(ConnectionDialogTest, ARecordThatCannotBeStoredIsNotReportedAsSaved)
{
    // A directory takes the place of the store file, and the entry inside keeps it from being
    // removed as an empty one, so the save has to fail. create_directory makes no parents, so .qvl
    // must exist by now.
    std::filesystem::create_directory(home / ".qvl/connections.json");
    std::filesystem::create_directory(home / ".qvl/connections.json/blocker");
    ConnectionDialog* dialog = open("ftp");
    // Captured and dropped, to keep whatever the failed save prints out of the test output.
    testing::internal::CaptureStdout();
    dialog->save_connection();
    testing::internal::GetCapturedStdout();
    QApplication::processEvents();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "error");
    EXPECT_TRUE(dialog->isVisible());
}

// Connections to one host as one user, by other protocols or ports, are kept side by side
// under names of their own; saving over a taken name asks first, and No keeps the saved one.
TEST_F(ConnectionDialogTest, ConnectionsSharingUserAndHostAreKeptUnderNamesOfTheirOwn)
{
    // Port 2121 instead of the proposed 21 lets the later check tell a stored port from a default
    // one.
    ConnectionDialog* ftp = open_filled("ftp", "127.0.0.1", "2121", "alice");
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->name_entry->text(), QStringLiteral("alice@127.0.0.1"));
    ftp->save_connection();
    QApplication::processEvents();

    ConnectionDialog* ftps = open_filled("ftps", "127.0.0.1", "2990", "alice");
    ASSERT_NE(ftps, nullptr);
    // The plain user@host name is taken by the FTP record just saved, so the proposal gains the
    // protocol in brackets.
    EXPECT_EQ(ftps->name_entry->text(), QStringLiteral("alice@127.0.0.1 (FTPS)"));
    ftps->save_connection();
    QApplication::processEvents();
    ASSERT_EQ(saved().size(), 2u);
    EXPECT_EQ(saved()[0].name, "alice@127.0.0.1");
    EXPECT_EQ(saved()[0].type, "ftp");
    EXPECT_EQ(saved()[0].port, 2121);
    EXPECT_EQ(saved()[1].name, "alice@127.0.0.1 (FTPS)");
    EXPECT_EQ(saved()[1].type, "ftps");
    EXPECT_EQ(prompts->count("question"), 0u);

    // The same FTP connection again is offered under its saved name: saving replaces
    // it, so it asks, and No (the default) keeps the saved record and the dialog.
    prompts->shown.clear();
    // Held by QPointer because a save can close and delete the dialog; the check after the refused
    // save then fails cleanly instead of reading a dangling pointer.
    QPointer<ConnectionDialog> again = open_filled("ftp", "127.0.0.1", "2121", "alice");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->name_entry->text(), QStringLiteral("alice@127.0.0.1"));
    QTest::keyClicks(again->name_entry, QStringLiteral(" (FTPS)")); // typed: a taken name
    again->port_entry->setText(QStringLiteral("2122"));
    EXPECT_EQ(again->name_entry->text(), QStringLiteral("alice@127.0.0.1 (FTPS)")) << "a typed name stays";
    // The scripted answer is No, so the store must come out of this save unchanged.
    prompts->answers = {false};
    again->save_connection();
    QApplication::processEvents();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "question");
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Replace Connection"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Replace the saved connection alice@127.0.0.1 (FTPS)?"));
    EXPECT_EQ(prompts->cautious, std::vector<std::size_t>{0});
    ASSERT_FALSE(again.isNull()) << "the dialog stays open";
    EXPECT_EQ(prompts->last_parent, again.data());
    EXPECT_TRUE(again->isVisible());
    ASSERT_EQ(saved().size(), 2u);
    // The dialog is for FTP, so a record that is still ftps here shows that nothing was
    // overwritten.
    EXPECT_EQ(saved()[1].type, "ftps");

    // The same dialog is saved again, this time with Yes. The record is replaced in place: the
    // store still has two entries, and the second goes from ftps to ftp on port 2122.
    prompts->answers = {true};
    again->save_connection();
    QApplication::processEvents();
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Saved"));
    ASSERT_EQ(saved().size(), 2u);
    EXPECT_EQ(saved()[1].name, "alice@127.0.0.1 (FTPS)");
    EXPECT_EQ(saved()[1].type, "ftp");
    EXPECT_EQ(saved()[1].port, 2122);
}

TEST_F(ConnectionDialogTest, KeysOnlyIsSavedWithoutAPassword)
{
    ConnectionDialog* dialog = open_filled("sftp", "qvltest", "22", "");
    ASSERT_NE(dialog, nullptr);
    // Typed before the box is ticked, so the test covers a password that ticking has to clear, and
    // not just a field left empty.
    QTest::keyClicks(dialog->password_entry, QStringLiteral("typed-before"));
    // A name is already proposed from the host, and typed keys would be added to it.
    dialog->name_entry->clear();
    QTest::keyClicks(dialog->name_entry, QStringLiteral("work box"));
    dialog->keys_only_box->setChecked(true);
    EXPECT_FALSE(dialog->password_entry->isEnabled());
    EXPECT_TRUE(dialog->password_entry->text().isEmpty());
    dialog->save_connection();
    QApplication::processEvents();
    EXPECT_EQ(prompts->count("warning"), 0u) << "nothing to put in a secret store";
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].name, "work box");
    EXPECT_TRUE(saved()[0].keys_only);
    // The raw text is read as well, since a loaded record could not show a password left elsewhere
    // in the file.
    const std::string text = read_file(home / ".qvl/connections.json");
    EXPECT_NE(text.find("\"keys_only\": true"), std::string::npos) << text;
    EXPECT_EQ(text.find("typed-before"), std::string::npos);
}

TEST(PortRule, WholeNumbersOnly)
{
    struct Case {
        const char* text;
        std::optional<long long> port;
    };
    // Surrounding white space, a sign and leading zeros are accepted, and 0022 is decimal 22.
    // Range is not part of the rule: -1, 0 and 70000 come back as they are. Empty text, a lone
    // sign, inner spaces, fractions, hex and trailing letters give no value, and neither does the
    // last number, whose 23 digits do not fit a long long.
    const Case cases[] = {
        {"21", 21}, {" 2121 ", 2121}, {"+22", 22}, {"0022", 22}, {"-1", -1}, {"0", 0}, {"70000", 70000},
        {"\t8021\n", 8021}, {"", std::nullopt}, {"  ", std::nullopt}, {"21a", std::nullopt},
        {"2.5", std::nullopt}, {"0x15", std::nullopt}, {"+", std::nullopt}, {"2 1", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_port(QString::fromUtf8(c.text)), c.port) << c.text;
}

TEST_F(ConnectionDialogTest, BadPortMakesSaveDoNothingVisible)
{
    ConnectionDialog* dialog = open("ftp");
    // "twenty" gives no port, so the save must stop before the callback, the box and the closing,
    // and leave the typed host in place.
    dialog->port_entry->setText(QStringLiteral("twenty"));
    QTest::keyClicks(dialog->host_entry, QStringLiteral("kept"));
    bool saved = false;
    dialog->on_saved = [&](const ConnectionInfo&) { saved = true; };
    dialog->save_connection();
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(saved);
    EXPECT_TRUE(prompts->shown.empty());
    EXPECT_EQ(dialog->host_entry->text(), QStringLiteral("kept"));
}

TEST_F(ConnectionDialogTest, ReturnAndEscapeDoNothingCancelCloses)
{
    ConnectionDialog* dialog = open("ftp");
    QTest::keyClicks(dialog->host_entry, QStringLiteral("h"));
    // Keys go to the field and then to the dialog itself, as either could act on them: a plain
    // QDialog closes on Escape and presses its default button on Return or Enter.
    QTest::keyClick(dialog->host_entry, Qt::Key_Return);
    QTest::keyClick(dialog->host_entry, Qt::Key_Escape);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::keyClick(dialog, Qt::Key_Enter);
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(prompts->shown.empty());

    QPointer<ConnectionDialog> guard = dialog;
    QTest::mouseClick(button(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(prompts->shown.empty());

    // A new dialog must not take over the "h" typed into the cancelled one.
    ConnectionDialog* fresh = open("ftp");
    EXPECT_TRUE(fresh->host_entry->text().isEmpty());
    EXPECT_EQ(fresh->port_entry->text(), QStringLiteral("21"));
}

// SetUp does not open the window here, so a test can first put a settings file in place; each test
// must call open_window before open.
class PreferencesTest : public WindowTest {
protected:
    PreferencesDialog* open()
    {
        window->show_preferences();
        return open_dialog<PreferencesDialog>(window->root);
    }
};

TEST_F(PreferencesTest, OpensWithItsTabsPresetFromTheSettings)
{
    // Written before the window opens, so the settings are there when it starts. The values are
    // not booleans on purpose: the text "yes" counts as true and the number 0 as false, which the
    // last two checks rely on.
    home.file(".qvl/config.json", R"({"show_hidden_files": "yes", "auto_refresh": 0})");
    open_window();
    PreferencesDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dialog->size(), QSize(500, 400));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Transfers"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Files"));
    EXPECT_EQ(dialog->editor->text(), QString());
    EXPECT_FALSE(dialog->ask_before_trash->isChecked());
    EXPECT_EQ(dialog->show_hidden_files->text(), QStringLiteral("Show hidden files"));
    EXPECT_EQ(dialog->auto_refresh->text(), QStringLiteral("Auto refresh directories"));
    EXPECT_TRUE(dialog->show_hidden_files->isChecked());
    EXPECT_FALSE(dialog->auto_refresh->isChecked());
}

TEST_F(PreferencesTest, SaveWritesBothSettingsThenShowsTheBox)
{
    const TempDir work;
    work.file(".dot", "x");
    open_window();
    // The left panel shows the folder with .dot before the dialog opens, so the listing at the end
    // can only change through the save.
    window->left_path.set(work.str());
    window->refresh_left_panel();
    PreferencesDialog* dialog = open();
    // With no settings file the defaults apply: hidden files off, auto refresh on. Both are then
    // flipped, so neither value in the file can be a default.
    EXPECT_FALSE(dialog->show_hidden_files->isChecked());
    EXPECT_TRUE(dialog->auto_refresh->isChecked());
    dialog->show_hidden_files->setChecked(true);
    dialog->auto_refresh->setChecked(false);
    QPointer<PreferencesDialog> guard = dialog;
    QTest::mouseClick(button(dialog, QStringLiteral("Save")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Saved"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Preferences saved successfully!"));
    // The file is searched as text, so the checks also fix the spacing after the colon and that
    // real booleans are written.
    const std::string file = read_file(home / ".qvl/config.json");
    EXPECT_NE(file.find("\"show_hidden_files\": true"), std::string::npos);
    EXPECT_NE(file.find("\"auto_refresh\": false"), std::string::npos);
    // Save lists both panels again, so the hidden entry shows at once.
    EXPECT_EQ(names(window->left_tree), std::vector<std::string>{".dot"});
}

TEST_F(PreferencesTest, ClosingWithoutSaveDropsTheChanges)
{
    open_window();
    PreferencesDialog* dialog = open();
    dialog->show_hidden_files->setChecked(true);
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No file exists at all, which shows that neither opening nor closing the dialog writes the
    // settings.
    EXPECT_FALSE(std::filesystem::exists(home / ".qvl/config.json"));
    EXPECT_FALSE(is_truthy(window->config->get("show_hidden_files", false)));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(PreferencesTest, AFailedWriteStillShowsTheBoxAndTheValueHolds)
{
    open_window();
    // Made after the window has started, so only the later write meets a directory where the file
    // should go.
    std::filesystem::create_directory(home / ".qvl/config.json");
    PreferencesDialog* dialog = open();
    dialog->show_hidden_files->setChecked(true);
    // The failure is reported on standard output and not in a box, so the output is captured to
    // check it.
    testing::internal::CaptureStdout();
    dialog->save_preferences();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error saving config: "), std::string::npos);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Preferences saved successfully!"));
    // The new value is held in memory although it did not reach the disk, so it applies for as
    // long as this window's settings live.
    EXPECT_TRUE(is_truthy(window->config->get("show_hidden_files", false)));
}
