// Times RemoteConnection::list_directory on a remote folder of 10,000 entries over
// loopback FTP and SFTP, beside the command-line tools on the same folder: `curl`
// (FTP LIST) and OpenSSH's `sftp -b` (batch "ls -l"), and prints the ratios.
//
// Usage: bench_remote_listing [--entries N] [--runs N] [--env SERVERS_ENV]
// Without --env it starts its own servers with tests/integration/servers/start_servers.sh
// in a temporary folder and stops them at the end; sshd needs root, so without root
// only FTP is measured. The sftp tool logs in with the throwaway key the start script
// makes for the test account; RemoteConnection logs in with the account's password.
//
// Two comparisons per protocol, each the median of the runs:
//   session: connect + list + disconnect, against one run of the tool;
//   listing: list_directory on an open session, against the tool's run minus the same
//            tool's run without the listing (login and goodbye only).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/remote_connection.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double target_ratio = 1.2;

std::map<std::string, std::string> read_env(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Runs a program without a shell, its output thrown away; true when it exits with 0.
bool run_quietly(std::vector<std::string> arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double elapsed_ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Medians of several pieces of work, run in turn within each round so that a busy
// machine slows them alike. One warm-up round first (caches, first logins).
std::vector<double> medians_ms(int runs, const std::vector<std::function<void()>>& works)
{
    for (const auto& work : works)
        work();
    std::vector<std::vector<double>> times(works.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < works.size(); ++i)
            times[i].push_back(elapsed_ms(works[i]));
    }
    std::vector<double> result;
    for (auto& series : times)
        result.push_back(median(series));
    return result;
}

void fill(const fs::path& folder, int entries)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "entry-%06d%s", i, i % 20 == 0 ? "" : ".dat");
        if (i % 20 == 0)
            fs::create_directory(folder / name);
        else
            std::ofstream(folder / name) << i;
    }
}

void report(const char* what, double ours, double tool, const char* tool_name)
{
    const double ratio = tool > 0 ? ours / tool : 0;
    std::printf("  %-8s ours %8.1f ms   %-7s %8.1f ms   ratio %.2f %s\n", what, ours, tool_name, tool, ratio,
                ratio <= target_ratio ? "(ok)" : "(over target)");
}

struct Options {
    int entries = 10000;
    int runs = 7;
    std::string env_file;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--entries")
            options.entries = std::atoi(argv[i + 1]);
        else if (flag == "--runs")
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--env")
            options.env_file = argv[i + 1];
    }

    // A fixed folder, so that every run reuses the one test account that the start
    // script derives from the servers' folder.
    const fs::path work = fs::temp_directory_path() / "qvl-bench-remote";
    fs::create_directories(work);
    const std::string servers = std::string(QVL_SOURCE_DIR) + "/tests/integration/servers";
    const bool own_servers = options.env_file.empty();
    if (own_servers) {
        if (!run_quietly({"bash", servers + "/start_servers.sh", (work / "servers").string()})) {
            std::cerr << "bench_remote_listing: the servers did not start\n";
            return 1;
        }
        options.env_file = (work / "servers" / "servers.env").string();
    }
    auto env = read_env(options.env_file);
    REMOTE_SUPPORT = true;
    const std::string folder = "bench-" + std::to_string(options.entries);
    std::printf("bench_remote_listing: %d entries, median of %d runs, target ratio <= %.1f\n", options.entries,
                options.runs, target_ratio);

    // ---- FTP ----
    {
        fill(fs::path(env["FTP_ROOT"]) / folder, options.entries);
        ConnectionInfo info;
        info.host = "127.0.0.1";
        info.port = std::stoll(env["FTP_PORT"]);
        info.username = env["FTP_USER"];
        info.password = env["FTP_PASSWORD"];
        // curl reads the account from a private config file, not from its command line.
        const std::string config = (work / "curl.cfg").string();
        {
            std::ofstream(config) << "user = \"" << env["FTP_USER"] << ':' << env["FTP_PASSWORD"] << "\"\n";
            fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
        }
        const std::string base = "ftp://127.0.0.1:" + env["FTP_PORT"];
        std::size_t count = 0;
        RemoteConnection open(info);
        open.connect();
        const auto times = medians_ms(options.runs, {
            [&] {
                RemoteConnection remote(info);
                remote.connect();
                count = remote.list_directory("/" + folder).size();
                remote.disconnect();
            },
            [&] { run_quietly({"curl", "-s", "-K", config, base + "/" + folder + "/", "-o", "/dev/null"}); },
            [&] { open.list_directory("/" + folder); },
            [&] { run_quietly({"curl", "-s", "-K", config, "-I", base + "/", "-o", "/dev/null"}); },
        });
        open.disconnect();
        std::printf("FTP (%zu records)\n", count);
        report("session", times[0], times[1], "curl");
        report("listing", times[2], times[1] - times[3], "curl");
    }

    // ---- SFTP ----
    if (env.count("SFTP_SKIP")) {
        std::printf("SFTP skipped: %s\n", env["SFTP_SKIP"].c_str());
    } else {
        fill(fs::path(env["SFTP_ROOT"]) / folder, options.entries);
        const std::string path = env["SFTP_ROOT"] + "/" + folder;
        const std::string known_hosts = (work / "known_hosts").string();
        {
            std::ifstream key(env["SFTP_HOST_KEY"]);
            std::string type, blob;
            key >> type >> blob;
            std::ofstream(known_hosts) << "[127.0.0.1]:" << env["SFTP_PORT"] << ' ' << type << ' ' << blob << '\n';
        }
        ConnectionInfo info;
        info.type = "sftp";
        info.host = "127.0.0.1";
        info.port = std::stoll(env["SFTP_PORT"]);
        info.username = env["SFTP_USER"];
        info.password = env["SFTP_PASSWORD"];
        const auto sftp_tool = [&](const std::string& name, const std::string& batch_text) {
            const std::string batch = (work / name).string();
            std::ofstream(batch) << batch_text;
            return std::vector<std::string>{"sftp", "-q", "-b", batch, "-i", env["SFTP_CLIENT_KEY"], "-P",
                                            env["SFTP_PORT"], "-o", "UserKnownHostsFile=" + known_hosts, "-o",
                                            "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                                            env["SFTP_USER"] + "@127.0.0.1"};
        };
        const auto listing_run = sftp_tool("list.batch", "ls -l \"" + path + "\"\n");
        const auto login_run = sftp_tool("login.batch", "pwd\n");
        std::size_t count = 0;
        RemoteConnection open(info);
        open.set_known_hosts_file(known_hosts);
        open.connect();
        const auto times = medians_ms(options.runs, {
            [&] {
                RemoteConnection remote(info);
                remote.set_known_hosts_file(known_hosts);
                remote.connect();
                count = remote.list_directory(path).size();
                remote.disconnect();
            },
            [&] { run_quietly(listing_run); },
            [&] { open.list_directory(path); },
            [&] { run_quietly(login_run); },
        });
        open.disconnect();
        std::printf("SFTP (%zu records)\n", count);
        report("session", times[0], times[1], "sftp -b");
        report("listing", times[2], times[1] - times[3], "sftp -b");
    }

    if (own_servers)
        run_quietly({"bash", servers + "/stop_servers.sh", (work / "servers").string()});
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
