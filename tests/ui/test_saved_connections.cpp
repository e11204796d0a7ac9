// Saved connections: passwords in a real Secret Service (gnome-keyring on a private
// D-Bus session) and without any secret store, the Manage Connections dialog, and its
// Test against the real FTP and SFTP servers of the test set-up.
#include "qt_wait.h"
#include "scripted_prompts.h"
#include "temp_dir.h"

#include "core/config/connection_store.h"
#include "core/config/qvl_config.h"
#include "core/connection/remote_connection.h"
#include "ui/remote/connection_edit_form.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/manage_connections_dialog.h"
#include "ui/remote/password_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

using namespace qvl::ui;

namespace fs = std::filesystem;

namespace {

// The values a fixture script wrote, from the file named by `variable` (or the path
// the build compiled in).
std::map<std::string, std::string> read_env_file(const char* variable, const char* compiled_path)
{
    // The environment variable wins over the compiled path, so a run can be pointed at another
    // fixture without a new build.
    const char* set = std::getenv(variable);
    const std::string path = set ? set : compiled_path;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path + "; did the test fixture start?");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first "=" so that a value may contain more of them: "A=unix:path=/x" gives
        // A the value "unix:path=/x". Lines without "=" are passed over, and a key that comes
        // twice keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Read at the first call and kept for the process. If the file cannot be read the exception leaves
// the static uninitialised, so the next call tries again. Callers use at(), which throws for a
// missing key and so names the problem at the place of use.
const std::map<std::string, std::string>& secret_store_env()
{
    static const auto values = read_env_file("QVL_SECRET_STORE_ENV", QVL_SECRET_STORE_ENV_FILE);
    return values;
}

const std::map<std::string, std::string>& servers_env()
{
    static const auto values = read_env_file("QVL_REMOTE_SERVERS_ENV", QVL_REMOTE_SERVERS_ENV_FILE);
    return values;
}

// The D-Bus session bus is chosen once per process: the secret store's client library
// keeps its first connection. ctest runs each case in a process of its own; a run of the
// whole binary skips the cases that need another bus than the first one used.
bool use_session_bus(const std::string& address)
{
    // Holds the address of the first call. Later calls do not touch the environment; they only
    // learn whether they want the same bus.
    static std::optional<std::string> chosen;
    if (!chosen) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        chosen = address;
    }
    return *chosen == address;
}

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in, and
// that has to be the test body. The caller supplies the closing semicolon.
#define USE_BUS_OR_SKIP(address)                                                                       \
    if (!use_session_bus(address))                                                                     \
    GTEST_SKIP() << "another D-Bus session bus is in use in this process; run this case on its own"

// Distinct and unlikely text, so that finding it anywhere means it leaked.
std::string unique_secret()
{
    // Two random numbers make the text differ from call to call. Cases also use it in names, to
    // keep their entries apart in a keyring that others use as well.
    std::random_device device;
    return "pw-" + std::to_string(device()) + "-" + std::to_string(device()) + "-K7q";
}

// Every regular file under `folder` that holds `text`.
std::vector<fs::path> files_containing(const fs::path& folder, const std::string& text)
{
    std::vector<fs::path> found;
    std::error_code ignored;
    // The error_code forms keep the walk from throwing: a folder that does not exist gives the end
    // iterator at once and so an empty result.
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // A plain search of the bytes. It finds text kept in the clear, not text that was encoded
        // or encrypted first.
        if (it->is_regular_file(ignored) && read_file(it->path()).find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// Standard output and standard error of `action`.
std::string output_of(const std::function<void()>& action)
{
    // The capture takes the whole process's standard streams, so it includes what libraries print
    // during `action`. GoogleTest allows one capture of a stream at a time, so calls of this
    // helper must not be nested.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    // Flushes all C output streams, so that text still in a buffer lands in the capture and not
    // after it.
    std::fflush(nullptr);
    // Standard output comes first and standard error after it, so the result does not show the
    // order in which the two were written.
    std::string output = testing::internal::GetCapturedStdout();
    output += testing::internal::GetCapturedStderr();
    return output;
}

ConnectionInfo record(const std::string& username, const std::string& host, const std::string& type,
                      std::optional<long long> port, const std::string& password)
{
    ConnectionInfo info;
    info.name = username + "@" + host;
    info.type = type;
    info.host = host;
    info.port = port;
    info.username = username;
    info.password = password;
    return info;
}

// The answer for saves that may replace a record of the same name.
bool replace_yes(const std::string&)
{
    return true;
}

std::vector<std::string> row_texts(QTreeWidget* list, int row)
{
    std::vector<std::string> texts;
    for (int column = 0; column < list->columnCount(); ++column)
        texts.push_back(list->topLevelItem(row)->text(column).toStdString());
    return texts;
}

// The most recent box, or null when none was shown. The pointer goes into the `shown` vector, so
// it must be fetched again after anything that may show another box or clear the list.
const ScriptedPrompts::Shown* last_shown(const ScriptedPrompts& prompts)
{
    return prompts.shown.empty() ? nullptr : &prompts.shown.back();
}

// The boxes shown, one a line, for a failure's message.
std::string shown_boxes(const ScriptedPrompts& prompts)
{
    std::string text;
    for (const auto& box : prompts.shown)
        text += box.kind + " " + box.title.toStdString() + ": " + box.text.toStdString() + "\n";
    return text;
}

// Test runs on a worker thread: click it and wait until its outcome is in.
void run_test(ManageConnectionsDialog& manage)
{
    manage.test_button->click();
    // Both a missing running_test and one that has stopped count as finished. The wait works
    // through the event loop, which also lets the outcome box of the test appear.
    EXPECT_TRUE(wait_for([&] { return !manage.running_test || !manage.running_test->running(); }));
}

// Fixture of all cases here: a home folder of its own, the connection store inside it, the
// password store, and prompts that answer from a script. Cases save their records first, then call
// open_dialog(), set the answers, and click. SetUp() changes process-wide settings, which
// TearDown() puts back so that cases running in the same process do not affect each other.
class SavedConnectionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string before setenv(), since that may invalidate the pointer getenv()
        // gave. The null check is needed because a std::string cannot be made from a null pointer.
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.str().c_str(), 1);
        // HOME is already the temporary folder at this point, so files looked up under the home
        // folder, such as .ssh/config and .qvl, belong to the case and not to the person running
        // it.
        config = std::make_unique<QVLConfig>(home.path());
        store = std::make_unique<ConnectionStore>(config->connections_file);
        saved_support_ = REMOTE_SUPPORT;
        saved_timeouts_ = qvl::remote_timeouts();
        REMOTE_SUPPORT = true;
        // Five seconds keep a case from hanging for long on a server that does not answer. The old
        // values were saved just above.
        qvl::remote_timeouts().connect = std::chrono::seconds(5);
        qvl::remote_timeouts().idle = std::chrono::seconds(5);
    }
    void TearDown() override
    {
        // The dialog was given the store, the password store and the prompts, so it goes while
        // they still exist. Events left in the queue are then handled before the global settings
        // change back.
        dialog.reset();
        QApplication::processEvents();
        REMOTE_SUPPORT = saved_support_;
        qvl::remote_timeouts() = saved_timeouts_;
        ::setenv("HOME", saved_home_.c_str(), 1);
    }

    // The fixture owns the dialog and the caller gets a reference. A second call destroys the
    // earlier dialog, so references and form pointers taken from it must not be used any more.
    ManageConnectionsDialog& open_dialog()
    {
        dialog = std::make_unique<ManageConnectionsDialog>(*store, passwords, prompts, nullptr);
        dialog->show();
        return *dialog;
    }

    ConnectionInfo ftp_record(const std::string& password) const
    {
        return record(servers_env().at("FTP_USER"), "127.0.0.1", "ftp", std::stoll(servers_env().at("FTP_PORT")),
                      password);
    }

    TempDir home;
    std::unique_ptr<QVLConfig> config;
    std::unique_ptr<ConnectionStore> store;
    PasswordStore passwords;
    ScriptedPrompts prompts;
    // Declared after the objects it works with: members are destroyed in reverse order, so the
    // dialog would go first even without the reset in TearDown().
    std::unique_ptr<ManageConnectionsDialog> dialog;

private:
    std::string saved_home_;
    bool saved_support_ = false;
    qvl::RemoteTimeouts saved_timeouts_;
};

// --- With a Secret Service ------------------------------------------------------------------

class SecretServiceTest : public SavedConnectionsTest {
protected:
    void SetUp() override
    {
        SavedConnectionsTest::SetUp();
        // The result is only noted here. The skip itself is left to the macro in the test body,
        // which every case of this fixture starts with.
        bus_ready_ = use_session_bus(secret_store_env().at("KEYRING_BUS_ADDRESS"));
    }
    bool bus_ready_ = false;
};

#define REQUIRE_KEYRING_BUS()                                                                          \
    if (!bus_ready_)                                                                                   \
    GTEST_SKIP() << "another D-Bus session bus is in use in this process; run this case on its own"

// The full life of one entry: absent, written, read by a second client, replaced, read
// asynchronously, removed, and removed once more. All of it runs inside output_of(), so that the
// checks at the end can search everything printed on the way.
TEST_F(SecretServiceTest, PasswordIsStoredReadReplacedAndDeleted)
{
    REQUIRE_KEYRING_BUS();
    const std::string name = "alice@store-" + unique_secret();
    const std::string secret = unique_secret();
    // Contains a two-byte and a four-byte UTF-8 character and a space, so it comes back equal only
    // if the store keeps the bytes as they are.
    const std::string unicode_secret = "p\xC3\xA4ss \xF0\x9F\x94\x91 " + unique_secret();

    const std::string output = output_of([&] {
        EXPECT_EQ(passwords.read_now(name).status, PasswordStore::Status::not_found);
        EXPECT_EQ(passwords.write_now(name, secret), PasswordStore::Status::ok);

        PasswordStore other; // a new client finds what the first one stored
        const PasswordStore::Lookup found = other.read_now(name);
        EXPECT_EQ(found.status, PasswordStore::Status::ok);
        EXPECT_EQ(found.password, secret);

        // Writing under a name that exists replaces the password; no removal is needed in between.
        EXPECT_EQ(passwords.write_now(name, unicode_secret), PasswordStore::Status::ok);
        EXPECT_EQ(passwords.read_now(name).password, unicode_secret);

        // The asynchronous form answers later, from the event loop.
        std::optional<PasswordStore::Lookup> answer;
        // The callback writes into the local `answer`, so the wait has to follow in the same
        // scope, while that variable still exists.
        passwords.read(name, [&](PasswordStore::Lookup lookup) { answer = std::move(lookup); });
        EXPECT_TRUE(wait_for([&] { return answer.has_value(); }));
        // Guards the access below. Inside the lambda a failed ASSERT leaves the lambda alone, so
        // the leak checks after it still run.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->password, unicode_secret);

        EXPECT_EQ(passwords.remove_now(name), PasswordStore::Status::ok);
        EXPECT_EQ(passwords.read_now(name).status, PasswordStore::Status::not_found);
        EXPECT_EQ(passwords.remove_now(name), PasswordStore::Status::ok) << "nothing left to remove is fine";
    });

    // Looks for both passwords in the three places they could leak to: the output, the files under
    // HOME and the keyring's own data files.
    for (const std::string& text : {secret, unicode_secret}) {
        EXPECT_EQ(output.find(text), std::string::npos);
        EXPECT_TRUE(files_containing(home.path(), text).empty());
        // The keyring on disk is encrypted with its own password.
        EXPECT_TRUE(files_containing(secret_store_env().at("KEYRING_DATA"), text).empty());
    }
}

TEST_F(SecretServiceTest, RememberConnectionKeepsTheRecordInTheFileAndThePasswordInTheStore)
{
    REQUIRE_KEYRING_BUS();
    const std::string secret = unique_secret();
    // The password travels inside the record here. remember_connection() has to part the two: the
    // record goes to the file, the password to the secret store.
    const ConnectionInfo info = record("bob", "files.example", "sftp", 2222, secret);

    RememberResult result;
    const std::string output = output_of([&] { result = remember_connection(info, *store, passwords, replace_yes); });
    EXPECT_TRUE(result.record_saved);
    EXPECT_EQ(result.password, PasswordStore::Status::ok);
    // The size is asserted before the first element is used, since indexing an empty list is
    // undefined.
    ASSERT_EQ(store->load().size(), 1u);
    EXPECT_EQ(store->load()[0].name, "bob@files.example");
    EXPECT_EQ(store->load()[0].port, 2222);
    EXPECT_EQ(passwords.read_now("bob@files.example").password, secret);
    EXPECT_EQ(read_file(config->connections_file).find(secret), std::string::npos);
    EXPECT_TRUE(files_containing(home.path(), secret).empty());
    EXPECT_EQ(output.find(secret), std::string::npos);

    // A record of the same name is replaced only when the user says so; No, the
    // default, keeps the saved one and its password.
    const auto ask = [&](const std::string& name) { return confirm_replace_connection(prompts, nullptr, name); };
    // From here the saves go through `ask`, which puts the real question to the scripted prompts.
    // The attempt differs from the saved record in port and password, so either would show if a
    // refusal still wrote something.
    prompts.answers = {false};
    result = remember_connection(record("bob", "files.example", "sftp", 22, "other"), *store, passwords, ask);
    EXPECT_TRUE(result.declined);
    EXPECT_FALSE(result.record_saved);
    ASSERT_EQ(prompts.count("question"), 1u);
    EXPECT_EQ(prompts.shown[0].title.toStdString(), "Replace Connection");
    EXPECT_EQ(prompts.shown[0].text.toStdString(), "Replace the saved connection bob@files.example?");
    // `cautious` holds positions in `shown`: 0 is the first box, the replace question just
    // counted.
    EXPECT_EQ(prompts.cautious, std::vector<std::size_t>{0}) << "No is the default button";
    EXPECT_EQ(store->load()[0].port, 2222);
    EXPECT_EQ(passwords.read_now("bob@files.example").password, secret);

    // Saved again without a password: the old one no longer applies.
    prompts.answers = {true};
    // The new record carries an empty password. Leaving the old entry in place would later log in
    // with a password that the user no longer saved for this connection.
    result = remember_connection(record("bob", "files.example", "sftp", 22, ""), *store, passwords, ask);
    EXPECT_FALSE(result.declined);
    EXPECT_TRUE(result.record_saved);
    EXPECT_EQ(passwords.read_now("bob@files.example").status, PasswordStore::Status::not_found);
    EXPECT_EQ(store->load().size(), 1u);
}

// Three records cover how the list fills its columns: full values, a record without name, type and
// port, and an SFTP record without a port.
TEST_F(SecretServiceTest, DialogListsTheSavedConnections)
{
    REQUIRE_KEYRING_BUS();
    remember_connection(record("alice", "ftp.example", "ftp", 21, "a"), *store, passwords, replace_yes);
    ConnectionInfo defaults; // no type, no port: FTP on 21
    defaults.host = "old.example";
    defaults.username = "carol";
    store->add(defaults);
    // Without a port the list shows the default of the type, 22 for SFTP where the record above
    // gets 21. The rows keep the order of saving, so bob comes after carol.
    remember_connection(record("bob", "ssh.example", "sftp", std::nullopt, "b"), *store, passwords, replace_yes);

    ManageConnectionsDialog& manage = open_dialog();
    EXPECT_EQ(manage.windowTitle().toStdString(), "Manage Connections");
    QTreeWidgetItem* header = manage.connection_list->headerItem();
    std::vector<std::string> headings;
    for (int column = 0; column < manage.connection_list->columnCount(); ++column)
        headings.push_back(header->text(column).toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"Name", "Type", "Host", "Port", "User"}));

    ASSERT_EQ(manage.connection_list->topLevelItemCount(), 3);
    EXPECT_EQ(row_texts(manage.connection_list, 0),
              (std::vector<std::string>{"alice@ftp.example", "FTP", "ftp.example", "21", "alice"}));
    EXPECT_EQ(row_texts(manage.connection_list, 1),
              (std::vector<std::string>{"carol@old.example", "FTP", "old.example", "21", "carol"}));
    EXPECT_EQ(row_texts(manage.connection_list, 2),
              (std::vector<std::string>{"bob@ssh.example", "SFTP", "ssh.example", "22", "bob"}));

    // The actions need a selected connection.
    for (QPushButton* button : {manage.connect_button, manage.edit_button, manage.delete_button, manage.test_button})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(manage.close_button->isEnabled());
    // Nothing is selected when the dialog opens, which is what the disabled buttons above show.
    // Selecting a row by name turns the actions on.
    ASSERT_TRUE(manage.select("bob@ssh.example"));
    EXPECT_TRUE(manage.delete_button->isEnabled());
    EXPECT_EQ(manage.selected_record()->host, "ssh.example");
}

TEST_F(SecretServiceTest, DeleteAsksAndRemovesTheRecordAndItsPassword)
{
    REQUIRE_KEYRING_BUS();
    // Two records, so the case can show that deleting one leaves the other and its password alone.
    remember_connection(record("alice", "del-a.example", "ftp", 21, "alice-secret"), *store, passwords, replace_yes);
    remember_connection(record("bob", "del-b.example", "sftp", 22, "bob-secret"), *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select("alice@del-a.example"));

    prompts.answers = {false};
    manage.delete_button->click();
    ASSERT_EQ(prompts.count("question"), 1u);
    EXPECT_EQ(prompts.shown.back().title.toStdString(), "Delete Connection");
    EXPECT_EQ(prompts.shown.back().text.toStdString(), "Delete the saved connection alice@del-a.example?");
    // After No, both the record and its password must be untouched. The same button is then used
    // again with Yes, so the selection has to survive the refusal.
    EXPECT_EQ(store->load().size(), 2u);
    EXPECT_EQ(passwords.read_now("alice@del-a.example").password, "alice-secret");

    prompts.answers = {true};
    manage.delete_button->click();
    ASSERT_EQ(store->load().size(), 1u);
    EXPECT_EQ(store->load()[0].name, "bob@del-b.example");
    EXPECT_EQ(manage.connection_list->topLevelItemCount(), 1);
    EXPECT_EQ(passwords.read_now("alice@del-a.example").status, PasswordStore::Status::not_found);
    EXPECT_EQ(passwords.read_now("bob@del-b.example").password, "bob-secret");
    // Removing the password is part of the deletion, and a failure there would have to be seen; no
    // error box means that both steps went through.
    EXPECT_EQ(prompts.count("error"), 0u);
}

TEST_F(SecretServiceTest, EditSavesTheFormAndKeepsTheStoredPasswordWhenLeftEmpty)
{
    REQUIRE_KEYRING_BUS();
    remember_connection(record("alice", "edit-a.example", "sftp", 22, "first-secret"), *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select("alice@edit-a.example"));
    manage.edit_button->click();
    // Taken from the dialog after each click on Edit and not kept from the time before, so that
    // the checks work on the form that is open now.
    ConnectionEditForm* form = manage.edit_form;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->host_entry->text().toStdString(), "edit-a.example");
    EXPECT_EQ(form->port_entry->text().toStdString(), "22");
    EXPECT_EQ(form->username_entry->text().toStdString(), "alice");
    // A password is stored, but the form does not show it. An empty field on saving therefore
    // means "keep the stored one", not "no password".
    EXPECT_EQ(form->password_entry->text().toStdString(), "");
    EXPECT_EQ(form->password_entry->echoMode(), QLineEdit::Password);

    // A port that is not a whole number keeps the form open.
    form->port_entry->setText(QStringLiteral("22a"));
    // Saving is refused as a whole: one warning, the form stays open with its text, and the file
    // keeps port 22.
    form->save_button->click();
    EXPECT_EQ(prompts.count("warning"), 1u);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store->load()[0].port, 22);

    // A new host renames the connection; its stored password goes along.
    form->host_entry->setText(QStringLiteral("edit-b.example"));
    form->port_entry->setText(QStringLiteral("2222"));
    form->save_button->click();
    // The form is still asked for its state after saving, so saving has to hide it and may not
    // delete it on the spot.
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(store->load().size(), 1u);
    EXPECT_EQ(store->load()[0].name, "alice@edit-b.example");
    EXPECT_EQ(store->load()[0].type, "sftp");
    EXPECT_EQ(store->load()[0].port, 2222);
    // The password sits under the record's name, so a rename has to write it under the new name
    // and remove it under the old one. Both halves are checked, as either could be missed.
    EXPECT_EQ(passwords.read_now("alice@edit-b.example").password, "first-secret");
    EXPECT_EQ(passwords.read_now("alice@edit-a.example").status, PasswordStore::Status::not_found);
    EXPECT_EQ(row_texts(manage.connection_list, 0)[0], "alice@edit-b.example");

    // A typed password replaces the stored one.
    ASSERT_TRUE(manage.select("alice@edit-b.example"));
    manage.edit_button->click();
    form = manage.edit_form;
    ASSERT_NE(form, nullptr);
    form->password_entry->setText(QStringLiteral("second-secret"));
    form->save_button->click();
    // The form had a password this time, so the stored one is replaced. The line below checks that
    // the typed text did not end up in the connections file.
    EXPECT_EQ(passwords.read_now("alice@edit-b.example").password, "second-secret");
    EXPECT_EQ(read_file(config->connections_file).find("second-secret"), std::string::npos);
}

// The name follows the host here, so changing onto-a to onto-b makes the edited record collide
// with the second one.
TEST_F(SecretServiceTest, EditOntoAnotherSavedNameAsksBeforeReplacingIt)
{
    REQUIRE_KEYRING_BUS();
    remember_connection(record("alice", "onto-a.example", "ftp", 21, "alice-secret"), *store, passwords, replace_yes);
    remember_connection(record("alice", "onto-b.example", "ftp", 21, "other-secret"), *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select("alice@onto-a.example"));
    manage.edit_button->click();
    ConnectionEditForm* form = manage.edit_form;
    ASSERT_NE(form, nullptr);
    form->host_entry->setText(QStringLiteral("onto-b.example"));

    prompts.answers = {false};
    form->save_button->click();
    // A refusal keeps the form open with the changes in it, and both records stay. The user can
    // pick another host or save again, as the case does next.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(prompts.shown.back().title.toStdString(), "Replace Connection");
    EXPECT_EQ(prompts.shown.back().text.toStdString(), "Replace the saved connection alice@onto-b.example?");
    // The position of the last box shown, the replace question, which must be the single one with
    // No as its default.
    EXPECT_EQ(prompts.cautious, std::vector<std::size_t>{prompts.shown.size() - 1});
    EXPECT_EQ(store->load().size(), 2u);

    prompts.answers = {true};
    form->save_button->click();
    EXPECT_FALSE(form->isVisible());
    // Two records become one. It has the name of the replaced record but the password of the
    // edited one: "other-secret" is overwritten by "alice-secret".
    ASSERT_EQ(store->load().size(), 1u);
    EXPECT_EQ(store->load()[0].name, "alice@onto-b.example");
    EXPECT_EQ(passwords.read_now("alice@onto-b.example").password, "alice-secret");
    EXPECT_EQ(passwords.read_now("alice@onto-a.example").status, PasswordStore::Status::not_found);
}

// The password is kept under the record's name: a name typed in the form moves it, and
// a record made keys-only keeps none.
TEST_F(SecretServiceTest, RenamingMovesThePasswordAndKeysOnlyDropsIt)
{
    REQUIRE_KEYRING_BUS();
    remember_connection(record("alice", "rename.example", "sftp", 22, "moving-secret"), *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select("alice@rename.example"));
    manage.edit_button->click();
    ConnectionEditForm* form = manage.edit_form;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->name_entry->text().toStdString(), "alice@rename.example");
    // Sends real key events, where setText() would not emit textEdited. This is how a user types a
    // name, and after it the host below no longer changes the name, unlike in the cases above
    // where the name was left alone.
    QTest::keyClicks(form->name_entry, QStringLiteral(" (work)"));
    form->host_entry->setText(QStringLiteral("renamed.example"));
    EXPECT_EQ(form->name_entry->text().toStdString(), "alice@rename.example (work)") << "a typed name stays";
    form->save_button->click();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(store->load().size(), 1u);
    EXPECT_EQ(store->load()[0].name, "alice@rename.example (work)");
    EXPECT_EQ(store->load()[0].host, "renamed.example");
    EXPECT_EQ(passwords.read_now("alice@rename.example (work)").password, "moving-secret");
    EXPECT_EQ(passwords.read_now("alice@rename.example").status, PasswordStore::Status::not_found);

    // Selected under its new name, which also shows that the list was refreshed after the save.
    ASSERT_TRUE(manage.select("alice@rename.example (work)"));
    manage.edit_button->click();
    form = manage.edit_form;
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->keys_only_box, nullptr);
    EXPECT_FALSE(form->keys_only_box->isChecked());
    form->keys_only_box->setChecked(true);
    // Checking the box closes the password field at once, before anything is saved.
    EXPECT_FALSE(form->password_entry->isEnabled());
    form->save_button->click();
    EXPECT_TRUE(store->load()[0].keys_only);
    // "moving-secret" was moved along by the rename above, so the entry did exist; turning the
    // record to keys only is what removes it.
    EXPECT_EQ(passwords.read_now("alice@rename.example (work)").status, PasswordStore::Status::not_found);
    EXPECT_EQ(read_file(config->connections_file).find("moving-secret"), std::string::npos);
}

TEST_F(SecretServiceTest, ConnectHandsOverTheRecordWithItsStoredPassword)
{
    REQUIRE_KEYRING_BUS();
    remember_connection(record("alice", "conn.example", "sftp", 2200, "stored-secret"), *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    std::vector<ConnectionInfo> requested;
    QObject::connect(&manage, &ManageConnectionsDialog::connect_requested,
                     [&](const ConnectionInfo& info) { requested.push_back(info); });
    ASSERT_TRUE(manage.select("alice@conn.example"));
    manage.connect_button->click();

    // Checked straight after the click without waiting: with a stored password the request is sent
    // while the click is handled.
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].name, "alice@conn.example");
    EXPECT_EQ(requested[0].type, "sftp");
    EXPECT_EQ(requested[0].host, "conn.example");
    EXPECT_EQ(requested[0].port, 2200);
    EXPECT_EQ(requested[0].username, "alice");
    EXPECT_EQ(requested[0].password, "stored-secret");
    EXPECT_EQ(prompts.count("text"), 0u) << "a stored password is not asked for";
    EXPECT_FALSE(manage.isVisible());
}

TEST_F(SecretServiceTest, TestConnectsToTheFtpServerWithTheStoredPassword)
{
    REQUIRE_KEYRING_BUS();
    const std::string secret = servers_env().at("FTP_PASSWORD");
    remember_connection(ftp_record(secret), *store, passwords, replace_yes);
    // Counts the top level of the server's root on disk, to compare with the number of entries
    // that the test reports after listing it through FTP.
    std::size_t root_entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(servers_env().at("FTP_ROOT")))
        ++root_entries;

    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select(servers_env().at("FTP_USER") + "@127.0.0.1"));
    // The outcome box is read from `prompts` and the printed text from `output`, so one run serves
    // both checks.
    const std::string output = output_of([&] { run_test(manage); });
    const ScriptedPrompts::Shown* shown = last_shown(prompts);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->kind, "info");
    EXPECT_EQ(shown->title.toStdString(), "Connection Test");
    EXPECT_EQ(shown->text.toStdString(), "Connection to 127.0.0.1 succeeded: " + std::to_string(root_entries) + " entries");
    EXPECT_EQ(prompts.count("text"), 0u);
    EXPECT_EQ(output.find(secret), std::string::npos);

    // A wrong password is the server's refusal, shown as a failure.
    const std::string wrong = unique_secret();
    // Changes the stored password behind the open dialog's back. The second test can fail only if
    // the dialog reads the password anew for each test.
    passwords.write_now(servers_env().at("FTP_USER") + "@127.0.0.1", wrong);
    const std::string failed_output = output_of([&] { run_test(manage); });
    // Fetched again, because the second test added a box and the earlier pointer may no longer be
    // valid.
    shown = last_shown(prompts);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->kind, "error");
    EXPECT_TRUE(shown->text.startsWith(QStringLiteral("Connection to 127.0.0.1 failed: "))) << shown->text.toStdString();
    // A rejected password must not be printed either; it may be a near miss or one used elsewhere.
    EXPECT_EQ(failed_output.find(wrong), std::string::npos);
    EXPECT_TRUE(manage.isVisible()) << "Test leaves the dialog open";
}

TEST_F(SecretServiceTest, TestAsksAboutAnUnknownSftpHostKey)
{
    REQUIRE_KEYRING_BUS();
    // The fixture sets this key when the SFTP server cannot be used, and its value is the reason
    // shown for the skip.
    if (servers_env().count("SFTP_SKIP"))
        GTEST_SKIP() << servers_env().at("SFTP_SKIP");
    const std::string user = servers_env().at("SFTP_USER");
    remember_connection(record(user, "127.0.0.1", "sftp", std::stoll(servers_env().at("SFTP_PORT")),
                               servers_env().at("SFTP_PASSWORD")),
                        *store, passwords, replace_yes);
    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select(user + "@127.0.0.1"));

    prompts.answers = {false}; // refused: no connection
    // The captured text is not needed and is dropped; the capture just keeps the run's messages
    // out of the test log.
    output_of([&] { run_test(manage); });
    ASSERT_EQ(prompts.count("question"), 1u);
    EXPECT_EQ(prompts.shown[0].title.toStdString(), "Unknown Host Key");
    EXPECT_TRUE(prompts.shown[0].text.contains(QStringLiteral("127.0.0.1"))) << prompts.shown[0].text.toStdString();
    EXPECT_TRUE(prompts.shown[0].text.contains(QStringLiteral("SHA256:"))) << prompts.shown[0].text.toStdString();
    // Refusing the key counts as a failed connection, so an error box follows the question.
    EXPECT_EQ(last_shown(prompts)->kind, "error");

    // The refusal is not remembered: the same key is put to the user again, and this time
    // accepted.
    prompts.answers = {true};
    output_of([&] { run_test(manage); });
    EXPECT_EQ(last_shown(prompts)->kind, "info");
    EXPECT_TRUE(last_shown(prompts)->text.startsWith(QStringLiteral("Connection to 127.0.0.1 succeeded: ")))
        << last_shown(prompts)->text.toStdString();

    // The key is known now: no further question.
    const std::size_t questions = prompts.count("question");
    output_of([&] { run_test(manage); });
    EXPECT_EQ(prompts.count("question"), questions);
    EXPECT_EQ(last_shown(prompts)->kind, "info");
}

// An FTPS record without a stored password: the server's certificate is checked before
// the password is asked, so a changed one is refused without a password typed for it.
TEST_F(SecretServiceTest, AChangedFtpsCertificateIsPutToTheUserBeforeThePasswordIsAsked)
{
    REQUIRE_KEYRING_BUS();
    const std::string user = servers_env().at("FTP_USER");
    const std::string secret = servers_env().at("FTP_PASSWORD");
    // A name of its own: the secret store is shared with the cases running alongside.
    const std::string name = "ftps without stored password";
    // The empty password makes the dialog ask for one. The ASSERT on the store below makes sure of
    // that, since a leftover entry under this name would hide the order being tested.
    ConnectionInfo ftps = record(user, "127.0.0.1", "ftps", std::stoll(servers_env().at("FTPS_PORT")), "");
    ftps.name = name;
    remember_connection(ftps, *store, passwords, replace_yes);
    ASSERT_EQ(passwords.read_now(name).status, PasswordStore::Status::not_found);
    const fs::path certificates = home.path() / ".qvl" / "known_certificates";
    const std::string endpoint = "127.0.0.1:" + servers_env().at("FTPS_PORT");
    // One pair and 31 more from the loop give the 32 bytes of a SHA-256 digest, so the entry has
    // the form of a fingerprint.
    std::string zeros = "SHA256:00";
    for (int i = 1; i < 32; ++i)
        zeros += ":00";
    fs::create_directories(certificates.parent_path());
    // One line for each endpoint: address and port, a space, the fingerprint. The unnamed stream
    // is closed at the end of the statement, so the file is complete before the dialog connects.
    std::ofstream(certificates) << endpoint << ' ' << zeros << '\n';

    ManageConnectionsDialog& manage = open_dialog();
    std::vector<ConnectionInfo> requested;
    QObject::connect(&manage, &ManageConnectionsDialog::connect_requested,
                     [&](const ConnectionInfo& info) { requested.push_back(info); });
    ASSERT_TRUE(manage.select(name));

    // The refusal box closed: the connection fails, and no password was asked.
    prompts.choices = {std::nullopt};
    // Offered but not to be used in the first attempt. As nothing takes it there, it is still
    // waiting when the second attempt asks for the password.
    prompts.texts = {QString::fromStdString(secret)};
    output_of([&] {
        manage.connect_button->click();
        // The certificate is checked over the network first, so the outcome comes after the click
        // and has to be waited for. The null check covers the time before any box is shown.
        EXPECT_TRUE(wait_for([&] { return last_shown(prompts) && last_shown(prompts)->kind == "error"; }));
    });
    ASSERT_EQ(prompts.shown.size(), 2u) << shown_boxes(prompts);
    EXPECT_EQ(prompts.shown[0].kind, "choice");
    EXPECT_EQ(prompts.shown[0].title.toStdString(), "Certificate Changed");
    EXPECT_EQ(prompts.shown[1].title.toStdString(), "Connect");
    EXPECT_TRUE(prompts.shown[1].text.contains(QStringLiteral("has changed"))) << prompts.shown[1].text.toStdString();
    EXPECT_EQ(prompts.count("text"), 0u);
    EXPECT_TRUE(requested.empty());
    // Closing the box must leave the remembered fingerprint as it was, or the next attempt would
    // no longer notice the change.
    EXPECT_EQ(read_file(certificates), endpoint + " " + zeros + "\n");

    // Trusted: then the password is asked, and the record goes to be connected with it.
    prompts.shown.clear();
    prompts.choices = {1}; // Trust the new certificate
    manage.connect_button->click();
    // Unlike with a stored password, the request cannot come within the click: the certificate
    // check and two questions lie in between.
    EXPECT_TRUE(wait_for([&] { return !requested.empty(); }));
    ASSERT_EQ(prompts.shown.size(), 2u) << shown_boxes(prompts);
    EXPECT_EQ(prompts.shown[0].title.toStdString(), "Certificate Changed");
    EXPECT_EQ(prompts.shown[1].kind, "text");
    EXPECT_EQ(prompts.shown[1].text, QString::fromStdString("Password for " + name + ":"));
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].password, secret);
    // The whole file is compared, so the new fingerprint has to replace the old line and not be
    // added after it.
    EXPECT_EQ(read_file(certificates), endpoint + " " + servers_env().at("FTPS_FINGERPRINT") + "\n");

    // The trusted certificate passes unasked: only the password, and the test connects.
    ManageConnectionsDialog& again = open_dialog();
    ASSERT_TRUE(again.select(name));
    prompts.shown.clear();
    prompts.texts = {QString::fromStdString(secret)};
    output_of([&] { run_test(again); });
    ASSERT_EQ(prompts.shown.size(), 2u) << shown_boxes(prompts);
    EXPECT_EQ(prompts.shown[0].kind, "text");
    EXPECT_EQ(prompts.shown[1].kind, "info");
    EXPECT_TRUE(prompts.shown[1].text.startsWith(QStringLiteral("Connection to 127.0.0.1 succeeded: ")))
        << prompts.shown[1].text.toStdString();
}

// --- Where an alias of ~/.ssh/config leads ----------------------------------------------------

TEST_F(SavedConnectionsTest, AliasesShowTheHostPortAndUserTheyLeadTo)
{
    // As in OpenSSH, the first value found for a host wins: the catch-all block comes last.
    home.file(".ssh/config", "Host qvltest\n  HostName 127.0.0.1\n  Port 2222\n  User carol\n"
                             "Host *.lan\n  HostName %h.example.org\n  User=lan-user\n"
                             "Host broken\n  Port 22x\n"
                             "Host *\n  Port 2022\n");
    // One saved record and the row expected for it. The label is printed when a row differs.
    struct Case {
        const char* label;
        ConnectionInfo record;
        std::vector<std::string> row;
    };
    ConnectionInfo typeless; // FTP: ~/.ssh/config does not apply
    typeless.host = "qvltest";
    typeless.username = "ftp-user";
    // A saved 22 counts as "no port given": qvltest shows 2222 from its block and plain.example
    // 2022 from the catch-all, while 2200 stays. For box.lan, %h becomes the typed host, giving
    // box.lan.example.org. For "broken" the unusable 22x still takes the place of the first value,
    // so the catch-all's 2022 does not apply and the row keeps 22.
    const std::vector<Case> cases = {
        {"AliasGivesAll", record("", "qvltest", "sftp", 22, ""),
         {"@qvltest", "SFTP", "qvltest (127.0.0.1)", "2222", "carol"}},
        {"RecordsOwnPortAndUserWin", record("dave", "qvltest", "sftp", 2200, ""),
         {"dave@qvltest", "SFTP", "qvltest (127.0.0.1)", "2200", "dave"}},
        {"PatternAndHostToken", record("", "box.lan", "sftp", std::nullopt, ""),
         {"@box.lan", "SFTP", "box.lan (box.lan.example.org)", "2022", "lan-user"}},
        {"UnusablePortIgnored", record("eve", "broken", "sftp", 22, ""),
         {"eve@broken", "SFTP", "broken", "22", "eve"}},
        {"NoAlias", record("frank", "plain.example", "sftp", 22, ""),
         {"frank@plain.example", "SFTP", "plain.example", "2022", "frank"}},
        {"NotForFtp", typeless, {"ftp-user@qvltest", "FTP", "qvltest", "21", "ftp-user"}},
    };
    std::vector<ConnectionInfo> records;
    for (const Case& c : cases)
        records.push_back(c.record);
    ASSERT_TRUE(store->save(records));

    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_EQ(manage.connection_list->topLevelItemCount(), static_cast<int>(cases.size()));
    // Row and case share one index, which works because the list shows the records in the order
    // they were saved.
    for (std::size_t row = 0; row < cases.size(); ++row)
        EXPECT_EQ(row_texts(manage.connection_list, static_cast<int>(row)), cases[row].row) << cases[row].label;
    // What is shown is not written back: the record keeps what the user saved.
    EXPECT_EQ(manage.records()[0].port, 22);
    EXPECT_EQ(store->load()[0].port, 22);
}

// --- Keys only -------------------------------------------------------------------------------

// A keys-only record logs in with its key file: Test and Connect ask for no password and
// need no secret store (there is no session bus at all here).
TEST_F(SavedConnectionsTest, KeysOnlyRecordConnectsWithoutAPasswordOrSecretStore)
{
    // Nothing exists at this address, so an attempt to reach a secret store would fail and could
    // not help the login by accident.
    USE_BUS_OR_SKIP(std::string("unix:path=/nonexistent/qvl-no-bus"));
    if (servers_env().count("SFTP_SKIP"))
        GTEST_SKIP() << servers_env().at("SFTP_SKIP");
    ::unsetenv("SSH_AUTH_SOCK"); // the key file alone logs in
    ConnectionInfo keys = record(servers_env().at("SFTP_USER"), "127.0.0.1", "sftp",
                                 std::stoll(servers_env().at("SFTP_KEYS_PORT")), "");
    keys.name = "keys only";
    keys.key_file = servers_env().at("SFTP_FILE_KEY");
    keys.keys_only = true;
    ASSERT_TRUE(store->add(keys));

    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select("keys only"));
    // The one answer is for the host key. No text is scripted, and the count below makes sure that
    // no password prompt came up.
    prompts.answers = {true}; // the server's host key is new
    output_of([&] { run_test(manage); });
    EXPECT_EQ(prompts.count("text"), 0u);
    ASSERT_NE(last_shown(prompts), nullptr);
    EXPECT_EQ(last_shown(prompts)->kind, "info") << last_shown(prompts)->text.toStdString();
    EXPECT_TRUE(last_shown(prompts)->text.startsWith(QStringLiteral("Connection to 127.0.0.1 succeeded: ")))
        << last_shown(prompts)->text.toStdString();

    std::vector<ConnectionInfo> requested;
    QObject::connect(&manage, &ManageConnectionsDialog::connect_requested,
                     [&](const ConnectionInfo& info) { requested.push_back(info); });
    manage.connect_button->click();
    ASSERT_EQ(requested.size(), 1u);
    // The record is handed over with an empty password and the keys-only mark, so the receiver can
    // tell that nothing is missing.
    EXPECT_EQ(requested[0].password, "");
    EXPECT_TRUE(requested[0].keys_only);
    EXPECT_EQ(prompts.count("text"), 0u);
}

// --- Without a secret store ------------------------------------------------------------------

struct NoStoreCase {
    const char* label;
    // A function and not a string, so that the address is read when the case runs. Reading it
    // while the cases are being registered would throw there if the fixture's file is missing,
    // even in runs that do not need it.
    std::function<std::string()> bus_address;
};

// GoogleTest finds this by argument lookup and prints the label; without it a failure would show
// the parameter as raw bytes.
void PrintTo(const NoStoreCase& test_case, std::ostream* out)
{
    *out << test_case.label;
}

class NoSecretStoreTest : public SavedConnectionsTest, public testing::WithParamInterface<NoStoreCase> {};

// Runs through every way a password passes the dialog without a place to keep it: saving, testing,
// editing, a cancelled connect and a completed one. The output of all steps is collected, and the
// search for the password comes last, when each of them has had its chance to leak it.
TEST_P(NoSecretStoreTest, PasswordIsAskedForAndNeverWrittenInTheClear)
{
    USE_BUS_OR_SKIP(GetParam().bus_address());
    const std::string secret = servers_env().at("FTP_PASSWORD");
    const std::string name = servers_env().at("FTP_USER") + "@127.0.0.1";

    std::string output = output_of([&] {
        // A store that cannot be reached must say `unavailable` and not `not_found`. Removal too,
        // which with a working store reports ok even when there is nothing to remove.
        EXPECT_EQ(passwords.write_now("someone@somewhere", secret), PasswordStore::Status::unavailable);
        EXPECT_EQ(passwords.read_now("someone@somewhere").status, PasswordStore::Status::unavailable);
        EXPECT_EQ(passwords.remove_now("someone@somewhere"), PasswordStore::Status::unavailable);

        // The two halves are independent: the record is saved although its password could not be,
        // and the result tells them apart.
        const RememberResult result = remember_connection(ftp_record(secret), *store, passwords, replace_yes);
        EXPECT_TRUE(result.record_saved);
        EXPECT_EQ(result.password, PasswordStore::Status::unavailable);
    });
    ASSERT_EQ(store->load().size(), 1u);

    ManageConnectionsDialog& manage = open_dialog();
    ASSERT_TRUE(manage.select(name));
    std::vector<ConnectionInfo> requested;
    QObject::connect(&manage, &ManageConnectionsDialog::connect_requested,
                     [&](const ConnectionInfo& info) { requested.push_back(info); });

    output += output_of([&] {
        // Test asks for the password, and the server takes it.
        prompts.texts = {QString::fromStdString(secret)};
        run_test(manage);
        // Inside the lambda a failed ASSERT ends just this block, so the leak checks at the end
        // are still made.
        ASSERT_EQ(prompts.count("text"), 1u);
        EXPECT_EQ(prompts.shown[0].title.toStdString(), "Connection Test");
        EXPECT_EQ(prompts.shown[0].text, QString::fromStdString("Password for " + name + ":"));
        EXPECT_EQ(last_shown(prompts)->kind, "info");
        EXPECT_TRUE(last_shown(prompts)->text.startsWith(QStringLiteral("Connection to 127.0.0.1 succeeded: ")));

        // An edit with a typed password keeps the record, and says that the password is not kept.
        manage.edit_button->click();
        ConnectionEditForm* form = manage.edit_form;
        ASSERT_NE(form, nullptr);
        form->password_entry->setText(QString::fromStdString(secret));
        form->save_button->click();
        EXPECT_FALSE(form->isVisible());
        // The save succeeds and the form closes, so the missing store is a warning and not an
        // error.
        EXPECT_EQ(last_shown(prompts)->kind, "warning");
        EXPECT_EQ(last_shown(prompts)->title.toStdString(), "Password Not Stored");
        ASSERT_EQ(store->load().size(), 1u);

        // Connect cancelled at the password prompt: nothing happens.
        prompts.texts = {std::nullopt};
        manage.connect_button->click();
        EXPECT_TRUE(requested.empty());
        EXPECT_TRUE(manage.isVisible());

        prompts.texts = {QString::fromStdString(secret)};
        manage.connect_button->click();
        ASSERT_EQ(requested.size(), 1u);
        EXPECT_EQ(requested[0].password, secret);
        EXPECT_EQ(prompts.shown.back().title.toStdString(), "Connect");
    });

    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    // Compared with an empty list and not tested with empty(), so that a failure prints the paths
    // of the files found.
    EXPECT_EQ(files_containing(home.path(), secret), std::vector<fs::path>{});
}

// Two ways of having no store: an address with no bus behind it, and a bus that runs without a
// secret service. The last argument makes the label part of the test's name, so labels may hold
// letters, digits and underscores and must differ. The two need different buses, so in one process
// at least one of them is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoSecretStoreTest,
    testing::Values(NoStoreCase{"NoSessionBus", [] { return std::string("unix:path=/nonexistent/qvl-no-bus"); }},
                    NoStoreCase{"BusWithoutSecretStore", [] { return secret_store_env().at("BARE_BUS_ADDRESS"); }}),
    [](const testing::TestParamInfo<NoStoreCase>& info) { return info.param.label; });

} // namespace
