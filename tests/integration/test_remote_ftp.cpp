// FTP connections against a real pyftpdlib server started by the test fixture, and a
// scripted fake server for listings and failures a real server does not produce.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "jobs/file_manager.h"
#include "core/connection/remote_connection.h"
#include "core/platform/unique_fd.h"
#include "remote_test_support.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

// The record that works with the real server; tests that need a failing one change a copy of it.
ConnectionInfo ftp_info()
{
    return fixture_server("ftp");
}

// Leaves the type unset, so the connection goes by FTP. The port differs per test because each one
// starts its own server or listener.
ConnectionInfo fake_info(int port)
{
    ConnectionInfo info;
    info.host = "127.0.0.1";
    info.port = port;
    info.username = "tester";
    info.password = "fake-password";
    return info;
}

// The commands of one control connection, from pyftpdlib's debug log, whose lines read
// "[D time] 127.0.0.1:PORT-[user] <- COMMAND": the last connection that sent `marker`,
// from its USER up to its QUIT.
std::vector<std::string> session_commands(const std::string& marker)
{
    // Reads the whole log on each call, since the server goes on appending to it while a test
    // waits for a line.
    std::ifstream in(ServerEnv::get()["FTP_LOG"]);
    // Pairs of client address with port, and command. The port tells apart control connections
    // whose lines are mixed in the one log.
    std::vector<std::pair<std::string, std::string>> commands;
    std::string line;
    while (std::getline(in, line)) {
        const auto arrow = line.find(" <- ");
        const auto client = line.find("] 127.0.0.1:");
        // Lines that lack either mark, such as the server's replies, are no commands and are left
        // out.
        if (arrow == std::string::npos || client == std::string::npos)
            continue;
        const auto client_end = line.find('-', client);
        commands.emplace_back(line.substr(client + 2, client_end - client - 2), line.substr(arrow + 4));
    }
    // The size serves as "not found". The loop does not stop at the first match, because an
    // earlier connection may have sent the same command and the latest one is wanted.
    std::size_t marked = commands.size();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].second == marker)
            marked = i;
    }
    if (marked == commands.size())
        return {};
    const std::string session = commands[marked].first;
    // Goes back to the nearest USER from the same client address. Lines of other connections in
    // between are passed over, and without such a USER the search ends at the start of the log.
    std::size_t first = marked;
    while (first > 0 && !(commands[first].first == session && starts_with(commands[first].second, "USER")))
        --first;
    std::vector<std::string> result;
    // Collects this client's lines only and stops at the first QUIT after the marker, so a later
    // connection that happens to get the same port is not mixed in.
    for (std::size_t i = first; i < commands.size(); ++i) {
        if (commands[i].first != session)
            continue;
        result.push_back(commands[i].second);
        if (i > marked && commands[i].second == "QUIT")
            break;
    }
    return result;
}

// pyftpdlib writes a command's log line after handling it; give it a moment.
std::vector<std::string> session_commands_ending_with(const std::string& marker, const std::string& last)
{
    // The result of the wait is not checked: if the last command does not show up in time, the
    // commands seen so far are returned and the caller's own expectations report the difference.
    std::vector<std::string> commands;
    poll_until([&] {
        commands = session_commands(marker);
        return !commands.empty() && commands.back() == last;
    });
    return commands;
}

// Counts by prefix, so "CWD" matches the command with whatever argument; each match adds 1 because
// the bool converts to a number.
std::size_t count_of(const std::vector<std::string>& commands, const std::string& prefix)
{
    std::size_t count = 0;
    for (const auto& command : commands)
        count += starts_with(command, prefix);
    return count;
}

// Gives -1 when the file cannot be read, a value that none of the expected times equals, so a
// missing file fails the comparison.
std::int64_t mtime_of(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// The panel's text for a UTC instant, in whatever zone the test runs.
std::string local_text(std::time_t seconds)
{
    // The text has 16 characters, as in "2021-03-04 05:06", and the seconds are dropped, so 32
    // bytes are ample.
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

class FtpTest : public RemoteTest {};

// ---- Login ---------------------------------------------------------------------------

TEST_F(FtpTest, LogsInWithoutOutputAndDisconnectsPolitely)
{
    RemoteConnection remote(ftp_info());
    OutputCapture capture;
    ASSERT_TRUE(remote.connect());
    EXPECT_TRUE(remote.connected());
    EXPECT_NE(remote.connection(), nullptr);
    // Besides testing the listing, this sends the CWD that marks this connection in the log shared
    // with the other tests.
    remote.list_directory("/pub/empty");
    remote.disconnect();
    const auto output = capture.take();
    EXPECT_EQ(output.out, "");
    EXPECT_FALSE(remote.connected());
    EXPECT_EQ(remote.connection(), nullptr);

    // One control connection carried the login, the listing and the goodbye.
    const auto commands = session_commands_ending_with("CWD /pub/empty", "QUIT");
    EXPECT_EQ(count_of(commands, "USER"), 1u);
    EXPECT_EQ(count_of(commands, "PASS"), 1u);
    // The wait above also returns after a time-out, perhaps with nothing, and back() on an empty
    // vector is undefined.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "QUIT");
}

TEST_F(FtpTest, RecordWithoutTypeConnectsByFtp)
{
    auto info = ftp_info();
    info.type.reset();
    RemoteConnection remote(info);
    // Asked before connecting: the type is settled when the object is built, and a missing one
    // becomes "ftp".
    EXPECT_EQ(remote.type(), "ftp");
    OutputCapture capture;
    EXPECT_TRUE(remote.connect());
    EXPECT_EQ(capture.take().out, "");
    remote.disconnect();
}

// One way to spoil a record that otherwise works. Each case changes a single field, so the failure
// has only that cause.
struct FailedLogin {
    const char* label;
    std::function<void(ConnectionInfo&)> change;
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const FailedLogin& c, std::ostream* out) { *out << c.label; }
};

class FtpLoginFailure : public RemoteTest, public testing::WithParamInterface<FailedLogin> {};

// Every case has to look the same to the user, whether the server refused the login or the record
// could not be used at all: one line, no connection, and an empty listing afterwards.
TEST_P(FtpLoginFailure, PrintsOneConnectionErrorAndStaysDisconnected)
{
    auto info = ftp_info();
    GetParam().change(info);
    RemoteConnection remote(info);
    OutputCapture capture;
    EXPECT_FALSE(remote.connect());
    const auto output = capture.take();
    EXPECT_TRUE(is_one_line_starting(output.out, "Connection error: "));
    // The prefix and the line end alone are 19 characters, so anything longer means that a reason
    // follows the colon.
    EXPECT_GT(output.out.size(), std::string("Connection error: \n").size());
    EXPECT_FALSE(remote.connected());
    EXPECT_TRUE(remote.list_directory("/").empty());
}

// The cases cover refusals by the server, hosts and ports that cannot be reached, and records that
// are unusable in themselves. Port 70000 is above the largest TCP port, 65535, and names under
// .invalid are reserved so that they do not resolve. The labels become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpLoginFailure,
    testing::Values(FailedLogin{"WrongPassword", [](ConnectionInfo& i) { i.password = "not-the-password"; }},
                    FailedLogin{"UnknownUser", [](ConnectionInfo& i) { i.username = "nobody-here"; }},
                    FailedLogin{"RefusedPort", [](ConnectionInfo& i) { i.port = refused_port(); }},
                    FailedLogin{"UnresolvableHost", [](ConnectionInfo& i) { i.host = "nonexistent.invalid"; }},
                    FailedLogin{"MissingHost", [](ConnectionInfo& i) { i.host.reset(); }},
                    FailedLogin{"EmptyHost", [](ConnectionInfo& i) { i.host = ""; }},
                    FailedLogin{"MissingUser", [](ConnectionInfo& i) { i.username.reset(); }},
                    FailedLogin{"MissingPassword", [](ConnectionInfo& i) { i.password.reset(); }},
                    FailedLogin{"HostWithPath", [](ConnectionInfo& i) { i.host = "127.0.0.1/evil"; }},
                    FailedLogin{"PortOutOfRange", [](ConnectionInfo& i) { i.port = 70000; }},
                    FailedLogin{"UserWithLineBreak", [](ConnectionInfo& i) { i.username = "a\r\nDELE x"; }},
                    FailedLogin{"UnknownType", [](ConnectionInfo& i) { i.type = "gopher"; }}),
    [](const testing::TestParamInfo<FailedLogin>& info) { return info.param.label; });

TEST_F(FtpTest, MissingHostNamesTheMissingField)
{
    auto info = ftp_info();
    info.host.reset();
    RemoteConnection remote(info);
    OutputCapture capture;
    EXPECT_FALSE(remote.connect());
    // Compares the whole line, because the user has to learn which field to fill in.
    EXPECT_EQ(capture.take().out, "Connection error: no host given\n");
}

TEST_F(FtpTest, ASilentServerEndsInAConnectionErrorNotAHang)
{
    // One second each, so that the test is short whichever of the two waits ends the attempt.
    qvl::remote_timeouts().connect = std::chrono::seconds(1);
    qvl::remote_timeouts().idle = std::chrono::seconds(1);
    SilentListener silent;
    RemoteConnection remote(fake_info(silent.port()));
    OutputCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote.connect());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Connection error: "));
    // Far above the two time-outs: the bound is there to catch a hang, not to measure a slow
    // machine.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

// ---- Listing from the real server ----------------------------------------------------

TEST_F(FtpTest, ListsExactRecordsByMlsd)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    const auto entries = remote.list_directory("/pub");
    EXPECT_EQ(capture.take().out, "");

    // Null when the name is not listed, hence the ASSERT before each first use. The pointer leads
    // into entries, which must outlive it.
    const FileInfo* folder = find_entry(entries, "sub dir");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    // A folder is listed with size 0, whatever space it takes on the server's disk.
    EXPECT_EQ(folder->size, 0u);
    EXPECT_EQ(folder->permissions, "drwxr-xr-x");
    EXPECT_EQ(folder->path, "/pub/sub dir");

    const FileInfo* file = find_entry(entries, "data.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 1234u);
    EXPECT_EQ(file->permissions, "-rw-------");

    // Names exactly as the server has them, and times in UTC shown in local time.
    EXPECT_NE(find_entry(entries, "two  spaces   here.txt"), nullptr);
    const FileInfo* hello = find_entry(entries, "hello.txt");
    ASSERT_NE(hello, nullptr);
    ASSERT_TRUE(hello->modified.has_value());
    // Both sides are text in the zone of the test machine, so the check holds in any zone.
    EXPECT_EQ(format_modified(*hello->modified), local_text(1614834367)); // 2021-03-04 05:06:07 UTC

    // This server describes a link by its target: a link to a folder is a folder.
    const FileInfo* dir_link = find_entry(entries, "dirlink");
    ASSERT_NE(dir_link, nullptr);
    EXPECT_TRUE(dir_link->is_dir);
    ASSERT_NE(find_entry(entries, "link to hello"), nullptr);
    // 6 is the length of "hello\n", the content of the target; the link's own size does not show.
    EXPECT_EQ(find_entry(entries, "link to hello")->size, 6u);

    // What holds for each row of a remote listing: marked as remote, a full path, and ten
    // permission characters, one for the kind and nine for the rights. Extension and icon stay
    // empty here.
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.remote) << entry.name;
        EXPECT_TRUE(entry.modified.has_value()) << entry.name;
        EXPECT_EQ(entry.permissions.size(), 10u) << entry.name;
        EXPECT_EQ(entry.path, "/pub/" + entry.name);
        EXPECT_TRUE(entry.extension.empty());
        EXPECT_TRUE(entry.icon.empty());
    }
    remote.disconnect();
}

TEST_F(FtpTest, EntryPathsOfRootAndOfAPathEndingInASlash)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    // Without an argument the root is listed. Its entries need care when the path is joined:
    // "/pub", not "//pub".
    const auto root = remote.list_directory();
    const FileInfo* pub = find_entry(root, "pub");
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(pub->path, "/pub");
    EXPECT_TRUE(pub->is_dir);

    // The slash at the end must not be doubled either: the entry is "/pub/hello.txt", not
    // "/pub//hello.txt".
    const auto slashed = remote.list_directory("/pub/");
    const FileInfo* hello = find_entry(slashed, "hello.txt");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->path, "/pub/hello.txt");
    remote.disconnect();
}

TEST_F(FtpTest, AsksFeatThenChangesDirectoryAndListsByMlsdInAscii)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    const auto entries = remote.list_directory("/pub/sub dir");
    EXPECT_NE(find_entry(entries, "inner.txt"), nullptr);
    remote.disconnect();

    const auto commands = session_commands_ending_with("CWD /pub/sub dir", "QUIT");
    EXPECT_EQ(count_of(commands, "FEAT"), 1u);
    // The searches below start at this CWD, so a TYPE or MLSD sent before it does not count.
    const auto cwd = std::find(commands.begin(), commands.end(), "CWD /pub/sub dir");
    ASSERT_NE(cwd, commands.end());
    const auto type = std::find(cwd, commands.end(), "TYPE A");
    const auto list = std::find(cwd, commands.end(), "MLSD");
    EXPECT_NE(type, commands.end());
    ASSERT_NE(list, commands.end()) << "no MLSD without argument after the CWD";
    // The transfer type applies to the transfers that follow it, so it has to be set before the
    // listing starts.
    EXPECT_LT(type, list);
    EXPECT_EQ(count_of(commands, "MLSD"), 1u);
    // A server that offers MLSD is not asked for a LIST as well, which would cost a second
    // transfer.
    EXPECT_EQ(count_of(commands, "LIST"), 0u);
}

TEST_F(FtpTest, ANameWithRunsOfSpacesDownloadsByteExactWithTheServersTime)
{
    TempDir local;
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    const auto entries = remote.list_directory("/pub");
    const FileInfo* spaced = find_entry(entries, "two  spaces   here.txt");
    ASSERT_NE(spaced, nullptr);
    const std::string copy = (local / "spaced").string();
    // Uses the path from the listing, so the download works only if the runs of two and three
    // spaces came through unchanged.
    ASSERT_TRUE(remote.download(spaced->path, copy)) << remote.last_error();
    EXPECT_EQ(file_content(copy), "x");

    // MDTM gives the download the server's time.
    const std::string hello = (local / "hello").string();
    ASSERT_TRUE(remote.download("/pub/hello.txt", hello)) << remote.last_error();
    EXPECT_EQ(file_content(hello), "hello\n");
    // The same instant that the listing test expects for this file; without MDTM the copy would
    // carry the time of the download.
    EXPECT_EQ(mtime_of(hello), 1614834367);
    remote.disconnect();
}

// libcurl reads listings in ASCII mode and would turn the CR into a line end, giving
// "cr" and an unreadable line "mid"; the listing is kept as the server sent it.
TEST_F(FtpTest, ANameWithALoneCrIsListedWhole)
{
    // The process id keeps runs on the same server apart. The folder has two names: this one as
    // seen over FTP, and on_disk for direct access below the server's root.
    const std::string folder = ServerEnv::get()["FTP_SCRATCH"] + "/cr-" + std::to_string(::getpid());
    const std::string on_disk = ServerEnv::get()["FTP_ROOT"] + folder;
    ASSERT_TRUE(std::filesystem::create_directory(on_disk));
    std::ofstream(on_disk + "/cr\rmid") << "whole";
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    const auto entries = remote.list_directory(folder);
    EXPECT_EQ(capture.take().out, "");
    // Comparing the complete list shows that the name was not cut in two at the CR, which would
    // give a different name or a second row.
    ASSERT_EQ(names_of(entries), std::vector<std::string>{"cr\rmid"});
    EXPECT_EQ(entries[0].path, folder + "/cr\rmid");
    EXPECT_EQ(entries[0].size, 5u);
    remote.disconnect();
    std::filesystem::remove_all(on_disk);
}

TEST_F(FtpTest, AnUploadKeepsTheLocalTimeThroughMfmt)
{
    TempDir local;
    const std::string source = (local / "dated.txt").string();
    std::ofstream(source) << "dated";
    // Access time and modification time, both far in the past, so the time of the upload itself
    // cannot pass for them.
    const utimbuf times{1577934245, 1577934245}; // 2020-01-02 03:04:05 UTC
    ASSERT_EQ(::utime(source.c_str(), &times), 0);

    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    const std::string name = ServerEnv::get()["FTP_SCRATCH"] + "/mfmt-" + std::to_string(::getpid()) + ".txt";
    ASSERT_TRUE(remote.upload(source, name)) << remote.last_error();
    const std::string on_server = ServerEnv::get()["FTP_ROOT"] + name;
    EXPECT_EQ(file_content(on_server), "dated");
    EXPECT_EQ(mtime_of(on_server), 1577934245);
    // The listing shows the same time, and "Overwrite if older" compares true times.
    const auto status = remote.stat(name);
    ASSERT_TRUE(status.has_value());
    // stat() gives the time as seconds since the epoch, so it is compared directly, without a time
    // zone in between.
    EXPECT_EQ(status->modified, 1577934245);
    // The scratch folder belongs to the shared server, so the test takes its file away again.
    EXPECT_TRUE(remote.remove_file(name));
    remote.disconnect();
}

// A queue moves thousands of files on one control connection: each file is named by its
// full path (no CWD before it), a status is one MLST, and a command the server refuses
// (a folder that is there already) leaves the connection in place, not logged in again.
TEST_F(FtpTest, FilesAreNamedByTheirFullPathAndARefusalKeepsTheConnection)
{
    TempDir local;
    const std::string folder = ServerEnv::get()["FTP_SCRATCH"] + "/full path " + std::to_string(::getpid());
    const std::string on_disk = ServerEnv::get()["FTP_ROOT"] + folder;
    // Makes the subfolder on disk beforehand, so that the MKD below is certain to be refused.
    ASSERT_TRUE(std::filesystem::create_directories(on_disk + "/sub"));
    const std::string odd_name = "odd #?%;  name.bin"; // URL specials and a run of spaces
    std::ofstream(local / "source", std::ios::binary) << std::string(5000, 'q');

    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    const auto made = remote.make_directory(folder + "/sub");
    ASSERT_FALSE(made);
    // The description passes on the server's own answer with its code 550, and the next check
    // keeps such a refusal apart from a lost connection, after which a new login would be needed.
    EXPECT_NE(made.error().description.find("the server answered \"550"), std::string::npos)
        << made.error().description;
    EXPECT_FALSE(made.error().connection_lost);
    capture.take();

    for (const std::string& name : {std::string("plain.bin"), odd_name}) {
        // Opened anew for each name, because the first upload has read the descriptor to its end.
        const qvl::platform::UniqueFd fd(::open((local / "source").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(remote.upload_from(fd.get(), 5000, 0, folder + "/" + name)) << remote.last_error();
        EXPECT_EQ(remote.connection()->uploaded_size(), std::optional<std::uint64_t>(5000)) << name;
        EXPECT_EQ(file_content(on_disk + "/" + name), std::string(5000, 'q')) << name;
        const auto status = remote.stat(folder + "/" + name);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exists && !status->is_dir && status->size == 5000u) << name;
        // Both rounds download into the same local file. O_TRUNC empties it first, so bytes left
        // from the first round cannot make the second one pass.
        const qvl::platform::UniqueFd back(::open((local / "back").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const auto held = remote.download_from(folder + "/" + name, back.get(), 0);
        ASSERT_TRUE(held) << remote.last_error();
        // A successful download returns how many bytes the file holds, here all 5000.
        EXPECT_EQ(*held, 5000u);
        EXPECT_EQ(file_content((local / "back").string()), std::string(5000, 'q')) << name;
    }
    // A file that is not there is an answer, not a failure: the result has a value and exists is
    // false in it. An empty result would mean that the question itself failed.
    const auto missing = remote.stat(folder + "/missing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->exists);
    const auto sub = remote.stat(folder + "/sub");
    ASSERT_TRUE(sub.has_value());
    EXPECT_TRUE(sub->exists && sub->is_dir);
    remote.disconnect();

    // Only this test sends an MKD for this folder, so the command finds its connection in the log.
    const auto commands = session_commands_ending_with("MKD " + folder + "/sub", "QUIT");
    EXPECT_EQ(count_of(commands, "USER"), 1u) << "the refusal cost a new login";
    EXPECT_EQ(count_of(commands, "CWD"), 0u);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR " + folder + "/plain.bin"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR " + folder + "/plain.bin"), commands.end());
    // Four calls of stat() make four MLSTs: the two uploaded files, the missing one and the
    // subfolder. The transfers add none of their own.
    EXPECT_EQ(count_of(commands, "MLST"), 4u) << "a status is one command";
    std::filesystem::remove_all(on_disk);
}

TEST_F(FtpTest, PathWithUrlSpecialCharactersListsThatExactFolder)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    // In a URL, # and ? end the path and % begins an escape. Left as they are, they would turn
    // this into a request for "/pub/a b".
    const auto entries = remote.list_directory("/pub/a b#c?d%e");
    EXPECT_EQ(capture.take().out, "");
    ASSERT_EQ(names_of(entries), std::vector<std::string>{"special.txt"});
    EXPECT_EQ(entries[0].path, "/pub/a b#c?d%e/special.txt");
    remote.disconnect();
    // The server's log has the name with its special characters as they are, not in their escaped
    // form.
    EXPECT_FALSE(session_commands_ending_with("CWD /pub/a b#c?d%e", "QUIT").empty());
}

TEST_F(FtpTest, MissingFolderFailsTheListingButKeepsTheSession)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    {
        // The capture ends with this block, so it holds the output of the failed listing alone.
        OutputCapture capture;
        EXPECT_TRUE(remote.list_directory("/no such folder").empty());
        EXPECT_TRUE(is_one_line_starting(capture.take().out, "Error listing remote directory: "));
    }
    EXPECT_TRUE(remote.connected());
    // A refused folder ends neither the session nor the object's use: the next listing works
    // without another connect().
    EXPECT_NE(find_entry(remote.list_directory("/pub"), "hello.txt"), nullptr);
    remote.disconnect();
}

TEST_F(FtpTest, PathWithLineBreakOrNulIsRefusedBeforeAnythingIsSent)
{
    RemoteConnection remote(ftp_info());
    ASSERT_TRUE(remote.connect());
    // FTP commands end at a line break, so the rest of such a path would reach the server as a
    // command of its own. The last path is given its length, 4 + 1 + 4 = 9, because a plain
    // literal would end at the NUL and leave the valid "/pub".
    for (const std::string& path : {std::string("/pub\r\nDELE hello.txt"), std::string("/pub\nMKD injected"),
                                   std::string("/pub\rRMD x"), std::string("/pub\0NOOP", 9)}) {
        OutputCapture capture;
        EXPECT_TRUE(remote.list_directory(path).empty());
        EXPECT_TRUE(is_one_line_starting(capture.take().out, "Error listing remote directory: "));
    }
    // A valid listing after the refused ones marks the connection in the log and shows that it
    // still works.
    remote.list_directory("/pub/empty");
    remote.disconnect();

    const auto commands = session_commands_ending_with("CWD /pub/empty", "QUIT");
    ASSERT_FALSE(commands.empty());
    // The single CWD is the one for /pub/empty, so none of the four refused paths was sent even in
    // part.
    EXPECT_EQ(count_of(commands, "CWD"), 1u) << "a refused path reached the server";
    EXPECT_EQ(count_of(commands, "MLSD"), 1u);
    for (const auto& command : commands) {
        EXPECT_FALSE(starts_with(command, "DELE") || starts_with(command, "MKD") || starts_with(command, "RMD")
                     || starts_with(command, "NOOP"))
            << command;
    }
}

// ---- Lifecycle -------------------------------------------------------------------------

TEST_F(FtpTest, ListingBeforeConnectAndAfterDisconnectIsEmptyAndSilent)
{
    RemoteConnection remote(ftp_info());
    // One capture spans the whole life cycle, so the last check covers every step between, the
    // listings without a connection included.
    OutputCapture capture;
    EXPECT_TRUE(remote.list_directory("/pub").empty());
    remote.disconnect(); // never connected: nothing to close
    EXPECT_FALSE(remote.connected());
    ASSERT_TRUE(remote.connect());
    remote.disconnect();
    // A second disconnect finds nothing to close and has to be as quiet as the first.
    remote.disconnect();
    EXPECT_FALSE(remote.connected());
    EXPECT_EQ(remote.connection(), nullptr);
    EXPECT_TRUE(remote.list_directory("/pub").empty());
    EXPECT_EQ(capture.take().out, "");
}

TEST_F(FtpTest, WithoutRemoteSupportConnectDoesNothing)
{
    REMOTE_SUPPORT = false;
    RemoteConnection remote(ftp_info());
    OutputCapture capture;
    // With remote support switched off, connect() gives false without a message on either stream,
    // and the later calls behave as on an object that was not connected.
    EXPECT_FALSE(remote.connect());
    EXPECT_FALSE(remote.connected());
    EXPECT_EQ(remote.connection(), nullptr);
    EXPECT_TRUE(remote.list_directory("/pub").empty());
    remote.disconnect();
    const auto output = capture.take();
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

// ---- A scripted server ------------------------------------------------------------------

class FakeFtpTest : public RemoteTest {
protected:
    // The mode picks which listing or failure the script plays. The script also logs the commands
    // it receives, and the tests read that log to see what was sent.
    std::unique_ptr<HelperProcess> start(const std::string& mode)
    {
        return std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", servers_script("fake_ftp_server.py"), mode, log_path()});
    }
    std::string log_path() const { return (temp / "commands.log").string(); }
    // Lives in the fixture, so it outlasts the server that a test holds in a local variable and
    // that writes its log here.
    TempDir temp;
};

TEST_F(FakeFtpTest, WithoutFeatListsByListKeepingOrderAndExactNames)
{
    const auto server = start("listing");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    const auto entries = remote.list_directory("/x");
    EXPECT_EQ(capture.take().out, "");

    // "." and "..", the total, the line without a date and the garbage are skipped.
    const std::vector<std::string> expected{
        "zeta.txt", "alpha dir", "two   spaces    name", "link", "caf\xe9.txt",
        "dir with odd size", "biggest", "  padded name   "};
    // Compared without sorting: list_directory() keeps the order in which the server sent the
    // lines.
    ASSERT_EQ(names_of(entries), expected);
    EXPECT_EQ(entries[0].size, 42u);
    EXPECT_EQ(entries[0].path, "/x/zeta.txt");
    EXPECT_TRUE(entries[0].modified.has_value());
    EXPECT_TRUE(entries[1].is_dir);
    EXPECT_EQ(entries[1].size, 0u); // the size column says 99, but folders have no size
    ASSERT_TRUE(entries[1].modified.has_value());
    EXPECT_EQ(entries[1].modified->year, 2020);
    EXPECT_FALSE(entries[3].is_dir);
    EXPECT_EQ(entries[3].permissions, "lrwxrwxrwx"); // a link: the panel asks the server what it leads to
    EXPECT_EQ(entries[4].path, "/x/caf\xe9.txt"); // bytes as sent, not UTF-8
    EXPECT_TRUE(entries[5].is_dir);
    // The largest value of 64 unsigned bits, 2^64 - 1; reading the size as a signed number would
    // overflow.
    EXPECT_EQ(entries[6].size, 18446744073709551615u);
    EXPECT_FALSE(entries[7].is_dir); // the line begins with a tab
    EXPECT_EQ(entries[7].permissions, "-rw-r--r--");
    remote.disconnect();

    const auto commands = file_lines(log_path());
    const auto cwd = std::find(commands.begin(), commands.end(), "CWD /x");
    ASSERT_NE(cwd, commands.end());
    // An exact match, so the LIST has no argument: the folder was chosen by the CWD before it.
    EXPECT_NE(std::find(cwd, commands.end(), "LIST"), commands.end());
    // The script logs the password masked, so this shows that a PASS was sent, not what it held.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS ***"), commands.end());
}

TEST_F(FakeFtpTest, AListingOfOnlyShortLinesIsEmptyWithoutDiagnostic)
{
    const auto server = start("short");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    // Lines too short to be entries are passed over, and a listing without usable lines is a valid
    // empty one rather than an error.
    EXPECT_TRUE(remote.list_directory("/").empty());
    EXPECT_EQ(capture.take().out, "");
}

TEST_F(FakeFtpTest, ASizeThatIsNotAWholeNumberSkipsThatLineAlone)
{
    const auto server = start("badsize");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    EXPECT_EQ(names_of(remote.list_directory("/")), std::vector<std::string>{"fine.txt"});
    EXPECT_EQ(capture.take().out, "");
    // Skipping the line with the bad size leaves no error behind, so the listing counts as a
    // success.
    EXPECT_TRUE(remote.last_error().empty());
}

TEST_F(FakeFtpTest, AHundredThousandLinesAllArrive)
{
    const auto server = start("huge");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    const auto entries = remote.list_directory("/big");
    ASSERT_EQ(entries.size(), 100000u);
    // Numbering starts at 0 and each size equals its number, so the last of 100000 rows is 99999.
    // Checking that row shows that the end of the listing was not cut off.
    EXPECT_EQ(entries.back().name, "file-099999.txt");
    EXPECT_EQ(entries.back().size, 99999u);
}

// A listing that stops after its first bytes, and one that trickles two bytes every
// half second: never silent for a whole second, so a plain idle time-out would never
// fire and the listing would take minutes. Both end after an idle window or two.
class FakeFtpSlowListing : public FakeFtpTest, public testing::WithParamInterface<const char*> {};

TEST_P(FakeFtpSlowListing, EndsWithinTheIdleWindowsWithTheDiagnostic)
{
    // At two bytes every half second, the trickling server sends about 8 bytes in such a window:
    // it is not silent, but too slow to count as progress.
    qvl::remote_timeouts().idle = std::chrono::seconds(2);
    const auto server = start(GetParam());
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_TRUE(remote.list_directory("/").empty());
    const auto elapsed = std::chrono::steady_clock::now() - start_time;
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Error listing remote directory: "));
    EXPECT_NE(out.find("stalled or is too slow"), std::string::npos) << out;
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    // connected() still tells that the object holds a connection, while connection_lost() tells
    // that it is no longer usable. A caller that wants to go on has to look at both.
    EXPECT_TRUE(remote.connected());
    EXPECT_TRUE(remote.connection_lost());
}

// The mode is both the script's argument and the name of the test.
INSTANTIATE_TEST_SUITE_P(Modes, FakeFtpSlowListing, testing::Values("stall", "trickle"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A stalled listing with a long idle time-out: abort() from another thread ends it at
// once, without a diagnostic, and a new connect works again.
TEST_F(FakeFtpTest, AbortEndsAStalledListingAtOnce)
{
    // So long that an end within two seconds can only come from abort().
    qvl::remote_timeouts().idle = std::chrono::seconds(120);
    const auto server = start("stall");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    // Runs the listing on a thread of its own. The future is declared after remote and the
    // capture, and its destructor waits for the thread, so even an early return from an ASSERT
    // does not leave the listing using destroyed objects.
    auto listing = std::async(std::launch::async, [&] { return remote.list_directory("/"); });
    // Abort once the server has the LIST, so the call is inside its wait.
    const auto server_has_list = [&] {
        const auto commands = file_lines(log_path());
        return std::find(commands.begin(), commands.end(), "LIST") != commands.end();
    };
    ASSERT_TRUE(poll_until(server_has_list));
    const auto start_time = std::chrono::steady_clock::now();
    remote.abort();
    // This wait keeps get() from blocking the test if the abort has no effect; the next line
    // checks the real limit of two seconds.
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(2));
    EXPECT_TRUE(listing.get().empty());
    // The reason is kept although nothing is printed, so a caller can tell a cancelled listing
    // from an empty folder.
    EXPECT_EQ(remote.last_error(), "cancelled");
    EXPECT_EQ(capture.take().out, "");
    // The aborted connection is put away before the new connect. The server stalls only in
    // listings, so the login succeeds again.
    remote.disconnect();
    EXPECT_TRUE(remote.connect()) << remote.last_error();
    remote.disconnect();
}

TEST_F(FakeFtpTest, AConnectionDroppedMidListingFailsTheListing)
{
    const auto server = start("drop");
    RemoteConnection remote(fake_info(server->port()));
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    EXPECT_TRUE(remote.list_directory("/").empty());
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Error listing remote directory: "));
    // Losing the server in the middle of a listing does not drop the connection object; that is
    // left to disconnect().
    EXPECT_TRUE(remote.connected());
    // A second capture for the goodbye alone: closing a connection that is already dead must not
    // print another error.
    OutputCapture quiet;
    remote.disconnect();
    EXPECT_EQ(quiet.take().out, "");
    EXPECT_FALSE(remote.connected());
}

} // namespace
