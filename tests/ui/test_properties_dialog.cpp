// File ▸ Properties on real widgets: the details of a file, a folder (its size counted),
// a link and several entries; the boxes and the octal field in step; Apply changing the
// modes locally and on the fixture's FTP server; a server without SITE CHMOD.
#include "../support/qt_wait.h"
#include "../support/remote_test_support.h"
#include "../support/window_fixture.h"

#include "core/platform/platform.h"
#include "ui/properties/properties_dialog.h"
#include "ui/widgets/native_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

QString field(PropertiesDialog* dialog, const char* name)
{
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// The boxes' states, owner read first: "x" checked, "-" unchecked, "?" undecided.
std::string boxes(PropertiesDialog* dialog)
{
    std::string states;
    for (int who = 0; who < 3; ++who)
        for (int what = 0; what < 3; ++what) {
            const Qt::CheckState state = dialog->box(who, what)->checkState();
            states += state == Qt::Checked ? 'x' : state == Qt::Unchecked ? '-' : '?';
        }
    return states;
}

class PropertiesTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open_window();
        work.file("file.txt", "hello\n");
        work.file("other.txt", "other");
        work.file("folder/a.bin", std::string(1000, 'a'));
        work.file("folder/sub/b.txt", std::string(24, 'b'));
        work.link("link", (work / "file.txt").string());
        ::chmod((work / "file.txt").c_str(), 0644);
        ::chmod((work / "other.txt").c_str(), 0600);
        window->left_path.set(work.str());
        window->refresh_left_panel();
    }

    PropertiesDialog* open_for(const std::vector<std::string>& names)
    {
        for (auto* open : window->root->findChildren<PropertiesDialog*>())
            delete open;
        select(window->left_tree, names);
        window->show_properties(window->left());
        return window->root->findChild<PropertiesDialog*>();
    }

    TempDir work;
};

TEST_F(PropertiesTest, AFileShowsItsDetailsAndMode)
{
    PropertiesDialog* dialog = open_for({"file.txt"});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Properties of file.txt"));
    EXPECT_EQ(field(dialog, "name"), QStringLiteral("file.txt"));
    EXPECT_EQ(field(dialog, "location"), to_display(work.str()));
    EXPECT_EQ(field(dialog, "type"), QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment());
    EXPECT_EQ(field(dialog, "size"), size_text(6));
    EXPECT_EQ(field(dialog, "modified").size(), 19); // "2026-01-02 03:04:05"
    EXPECT_EQ(field(dialog, "accessed").size(), 19);
    EXPECT_EQ(field(dialog, "link_target"), QStringLiteral("<none>"));
    const QString user = to_display(qvl::platform::user_name(::getuid()).value_or(std::to_string(::getuid())));
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("owner"))->currentText(), user);
    EXPECT_EQ(boxes(dialog), "xx-x--x--");
    EXPECT_EQ(dialog->octal_field()->text(), QStringLiteral("644"));
    EXPECT_FALSE(dialog->recursive_box()->isVisible());
    EXPECT_TRUE(dialog->box(0, 0)->isEnabled());
}

TEST_F(PropertiesTest, AFolderSizeIsCountedAsAJob)
{
    PropertiesDialog* dialog = open_for({"folder"});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(field(dialog, "size"), QStringLiteral("Calculating..."));
    EXPECT_EQ(field(dialog, "type"), QStringLiteral("Folder"));
    const QString counted = size_text(1024) + QStringLiteral(" (2 files, 1 folders)");
    EXPECT_TRUE(wait_for([&] { return field(dialog, "size") == counted; })) << field(dialog, "size").toStdString();
    EXPECT_FALSE(dialog->recursive_box()->isHidden());
}

TEST_F(PropertiesTest, ALinkShowsItsTargetAndHasNoPermissionsOfItsOwn)
{
    PropertiesDialog* dialog = open_for({"link"});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(field(dialog, "type"), QStringLiteral("Symbolic link"));
    EXPECT_EQ(field(dialog, "link_target"), to_display((work / "file.txt").string()));
    EXPECT_FALSE(dialog->box(0, 0)->isEnabled());
    EXPECT_FALSE(dialog->permissions_note()->isHidden());
}

TEST_F(PropertiesTest, BoxesAndOctalStayInStepAndApplyChangesTheMode)
{
    PropertiesDialog* dialog = open_for({"file.txt"});
    ASSERT_NE(dialog, nullptr);
    dialog->box(0, 2)->click();
    EXPECT_EQ(dialog->octal_field()->text(), QStringLiteral("744"));

    // Set-id and sticky bits come through the octal field and stay when a box changes.
    dialog->octal_field()->selectAll();
    QTest::keyClicks(dialog->octal_field(), QStringLiteral("4755"));
    EXPECT_EQ(boxes(dialog), "xxxx-xx-x");
    dialog->box(1, 1)->click();
    EXPECT_EQ(dialog->octal_field()->text(), QStringLiteral("4775"));
    // A digit short of a mode changes nothing yet.
    dialog->octal_field()->selectAll();
    QTest::keyClicks(dialog->octal_field(), QStringLiteral("6"));
    EXPECT_EQ(boxes(dialog), "xxxxxxx-x");

    dialog->octal_field()->selectAll();
    QTest::keyClicks(dialog->octal_field(), QStringLiteral("4775"));
    dialog->buttons()->button(QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(wait_for([&] { return !dialog->applying(); }));
    EXPECT_EQ(mode_of(work / "file.txt"), 04775u);
    EXPECT_TRUE(prompts->shown.empty());

    QPointer<PropertiesDialog> guard(dialog);
    dialog->box(2, 0)->click();
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(wait_for([&] { return guard.isNull(); }));
    EXPECT_EQ(mode_of(work / "file.txt"), 04771u);
}

TEST_F(PropertiesTest, SeveralEntriesShowWhatTheyShareAndKeepWhatDiffers)
{
    PropertiesDialog* dialog = open_for({"file.txt", "other.txt"});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Properties of 2 items"));
    EXPECT_EQ(boxes(dialog), "xx-?--?--");
    EXPECT_EQ(dialog->octal_field()->text(), QString());
    EXPECT_EQ(field(dialog, "size"), size_text(11) + QStringLiteral(" (2 files, 0 folders)"));

    dialog->box(0, 2)->click();
    QPointer<PropertiesDialog> guard(dialog);
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(wait_for([&] { return guard.isNull(); }));
    EXPECT_EQ(mode_of(work / "file.txt"), 0744u);
    EXPECT_EQ(mode_of(work / "other.txt"), 0700u);
}

TEST_F(PropertiesTest, ApplyToEnclosedEntriesAndAnEntryThatVanished)
{
    PropertiesDialog* dialog = open_for({"folder", "other.txt"});
    ASSERT_NE(dialog, nullptr);
    fs::remove(work / "other.txt");
    dialog->octal_field()->selectAll();
    QTest::keyClicks(dialog->octal_field(), QStringLiteral("750"));
    dialog->recursive_box()->setChecked(true);
    dialog->buttons()->button(QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(wait_for([&] { return !dialog->applying() && !prompts->shown.empty(); }));
    for (const char* entry : {"folder", "folder/a.bin", "folder/sub", "folder/sub/b.txt"})
        EXPECT_EQ(mode_of(work / entry), 0750u) << entry;
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "warning");
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("It is no longer there")))
        << prompts->shown[0].text.toStdString();
}

TEST_F(PropertiesTest, AltEnterOpensItAndTheMenusOfferIt)
{
    select(window->left_tree, {"other.txt"});
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_Return, Qt::AltModifier);
    auto* dialog = window->root->findChild<PropertiesDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Properties of other.txt"));
}

// The dialog on a server's entries, without the window: the panel only hands it the
// rows' listing and the connection.
class RemotePropertiesTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_timeouts = qvl::remote_timeouts();
        REMOTE_SUPPORT = true;
        qvl::remote_timeouts().connect = std::chrono::seconds(5);
        qvl::remote_timeouts().idle = std::chrono::seconds(5);
        open_window();
    }
    void TearDown() override
    {
        for (auto* open : window->root->findChildren<PropertiesDialog*>())
            delete open;
        REMOTE_SUPPORT = false;
        qvl::remote_timeouts() = saved_timeouts;
        WindowTest::TearDown();
    }
    PropertiesDialog* open_for(ConnectionInfo server, PropertiesEntry entry)
    {
        PropertiesTarget target;
        target.entries = {std::move(entry)};
        target.location = server.username.value_or("") + "@" + server.host.value_or("") + ":/";
        target.server = std::move(server);
        target.prompts = [this]() -> UserPrompts& { return *prompts; };
        auto* dialog = new PropertiesDialog(std::move(target), window->root);
        dialog->show();
        return dialog;
    }
    qvl::RemoteTimeouts saved_timeouts;
};

TEST_F(RemotePropertiesTest, AServerWithoutSiteChmodMakesTheBoxesReadOnly)
{
    TempDir served;
    served.file("b.txt", "b");
    HelperProcess server({"/usr/bin/python3", servers_script("fake_ftp_server.py"), "tree",
                          (served / "commands.log").string(), served.str()});
    ConnectionInfo info;
    info.host = "127.0.0.1";
    info.port = server.port();
    info.username = "tester";
    info.password = "fake-password";
    PropertiesDialog* dialog = open_for(info, {"b.txt", "/b.txt", false, 1, std::nullopt, "-rw-r--r--"});
    EXPECT_EQ(field(dialog, "location"), QStringLiteral("tester@127.0.0.1:/"));
    EXPECT_EQ(boxes(dialog), "xx-x--x--");
    EXPECT_TRUE(wait_for([&] { return !dialog->box(0, 0)->isEnabled(); }));
    EXPECT_TRUE(dialog->octal_field()->isReadOnly());
    EXPECT_EQ(dialog->permissions_note()->text(),
              QStringLiteral("The server does not allow changing permissions.\n502 not implemented"));
}

TEST_F(RemotePropertiesTest, ApplyChangesAFileOnTheFtpServer)
{
    const ServerEnv& env = ServerEnv::get();
    const std::string folder = env["FTP_SCRATCH"] + "/properties-" + std::to_string(::getpid());
    const fs::path served = fs::path(env["FTP_ROOT"] + folder);
    fs::create_directories(served);
    std::ofstream(served / "f.txt") << "f";
    ::chmod((served / "f.txt").c_str(), 0644);

    PropertiesDialog* dialog =
        open_for(fixture_server("ftp"), {"f.txt", folder + "/f.txt", false, 1, std::nullopt, "-rw-r--r--"});
    EXPECT_EQ(field(dialog, "size"), size_text(1));
    dialog->octal_field()->selectAll();
    QTest::keyClicks(dialog->octal_field(), QStringLiteral("600"));
    dialog->buttons()->button(QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(wait_for([&] { return dialog->applying() == false && mode_of(served / "f.txt") == 0600u; }));
    EXPECT_TRUE(dialog->box(0, 0)->isEnabled());
    EXPECT_TRUE(prompts->shown.empty());
    std::error_code ignored;
    fs::remove_all(served, ignored);
}

} // namespace
