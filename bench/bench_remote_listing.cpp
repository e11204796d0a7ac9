// Times RemoteConnection::list_directory on a remote folder of 10,000 entries over
// loopback FTP and SFTP, beside the command-line tools on the same folder: `curl`
// (FTP LIST) and OpenSSH's `sftp -b` (batch "ls -l"), and prints the ratios.
//
// Usage: bench_remote_listing [--entries N] [--runs N] [--transfer-runs N] [--env SERVERS_ENV]
// Without --env it starts its own servers with tests/integration/servers/start_servers.sh
// in a temporary folder and stops them at the end; sshd needs root, so without root
// only FTP is measured. The sftp tool logs in with the throwaway key the start script
// makes for the test account; RemoteConnection logs in with the account's password.
//
// Two comparisons per protocol, each the median of the runs:
//   session: connect + list + disconnect, against one run of the tool;
//   listing: list_directory on an open session, against the tool's run minus the same
//            tool's run without the listing (login and goodbye only).
//
// Transfers over SFTP (--transfer-runs N, 0 to leave them out): the transfer job, as
// Copy runs it, uploads and downloads a tree of 5,000 files of 4 KiB and one file of
// 1 GiB, beside `sftp -b` with "put -r" and "get -r"; target ratio <= 1.3.
// Then FTP transfers beside curl (one process, one reused connection): upload and
// download of 5,000 files of 4 KiB and of one 1 GiB file, with the target ratio 1.3.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_summary.h"
#include "remote_bench_util.h"
#include "core/connection/remote_connection.h"
#include "jobs/remote_transfer_job.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace remote_bench;

constexpr double target_ratio = 1.2;
constexpr double sftp_transfer_target_ratio = 1.3;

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
    bench_summary::print(std::string("remote ") + what + " beside " + tool_name, bench_summary::value(ours, "ms"),
                         std::string(tool_name) + " " + bench_summary::value(tool, "ms"), ratio, target_ratio);
}

struct Options {
    int entries = 10000;
    int runs = 7;
    int transfer_runs = 1;
    std::string env_file;
};

// ---- SFTP transfers ---------------------------------------------------------------------

void report_sftp_transfer(const char* what, double ours, double tool)
{
    const double ratio = tool > 0 ? ours / tool : 0;
    std::printf("  %-22s ours %9.1f ms   sftp -b %9.1f ms   ratio %.2f %s\n", what, ours, tool, ratio,
                ratio <= sftp_transfer_target_ratio ? "(target met)" : "(over target)");
    bench_summary::print(std::string("SFTP ") + what, bench_summary::value(ours, "ms"),
                         "sftp -b " + bench_summary::value(tool, "ms"), ratio, sftp_transfer_target_ratio);
}

bool run_transfer_job(const ConnectionInfo& info, const std::string& known_hosts,
                      qvl::jobs::TransferDirection direction, const std::string& source, const std::string& destination)
{
    qvl::jobs::RemoteTransferOptions options;
    options.connection = info;
    options.direction = direction;
    options.sources = {source};
    options.destination = destination;
    options.known_hosts_file = known_hosts;
    qvl::jobs::RemoteTransferJob job(std::move(options), nullptr);
    job.run();
    if (!job.failures().empty())
        std::fprintf(stderr, "bench_remote_listing: %s\n", job.summary().c_str());
    return job.failures().empty();
}

// Each case: our transfer job against `sftp -b`, the median of `runs` rounds, each
// into a fresh destination.
void bench_sftp_transfers(std::map<std::string, std::string>& env, const ConnectionInfo& info,
                          const std::string& known_hosts, const fs::path& work, int runs,
                          const std::function<std::vector<std::string>(const std::string&, const std::string&)>& sftp_tool)
{
    const fs::path sources = fs::temp_directory_path() / "qvl-bench-transfer-sources";
    const fs::path small_tree = sources / "small";
    const fs::path big_file = sources / "big.bin";
    make_transfer_sources(small_tree, big_file);
    const fs::path served = fs::path(env["SFTP_ROOT"]) / "bench-transfers";
    const fs::path fetched = work / "fetched";
    const std::string account = env["SFTP_USER"];
    std::printf("SFTP transfers (median of %d, target ratio <= %.1f)\n", runs, sftp_transfer_target_ratio);

    struct Case {
        const char* label;
        fs::path local;  // what is uploaded, and what is fetched back by name
    };
    for (const Case& c : {Case{"5,000 x 4 KiB", small_tree}, Case{"1 GiB file", big_file}}) {
        const std::string name = c.local.filename().string();
        std::vector<double> up_ours, up_tool, down_ours, down_tool;
        for (int round = 0; round < runs; ++round) {
            fresh_served_folder(served, account);
            up_ours.push_back(elapsed_ms([&] {
                run_transfer_job(info, known_hosts, qvl::jobs::TransferDirection::upload, c.local.string(),
                                 served.string());
            }));
            fresh_served_folder(served, account);
            up_tool.push_back(elapsed_ms([&] {
                run_quietly(sftp_tool("put.batch", "put -r \"" + c.local.string() + "\" \"" + served.string() + "\"\n"));
            }));
            fs::remove_all(fetched);
            fs::create_directories(fetched);
            down_ours.push_back(elapsed_ms([&] {
                run_transfer_job(info, known_hosts, qvl::jobs::TransferDirection::download,
                                 (served / name).string(), fetched.string());
            }));
            fs::remove_all(fetched);
            fs::create_directories(fetched);
            down_tool.push_back(elapsed_ms([&] {
                run_quietly(sftp_tool("get.batch", "get -r \"" + (served / name).string() + "\" \"" + fetched.string()
                                                       + "\"\n"));
            }));
        }
        report_sftp_transfer((std::string("upload ") + c.label).c_str(), median(up_ours), median(up_tool));
        report_sftp_transfer((std::string("download ") + c.label).c_str(), median(down_ours), median(down_tool));
    }
    fs::remove_all(served);
    fs::remove_all(fetched);
}

// ---- FTP transfers beside curl: many small files, one big file -----------------------

constexpr double transfer_target_ratio = 1.3;

// Medians of (set-up, timed work) pairs, run in turn within each round; the set-up
// (clearing the last round's copies) is not timed.
std::vector<double> timed_rounds(int runs, const std::vector<std::pair<std::function<void()>, std::function<void()>>>& steps)
{
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i].first();
            times[i].push_back(elapsed_ms(steps[i].second));
        }
    }
    std::vector<double> result;
    for (auto& series : times)
        result.push_back(median(series));
    return result;
}

void report_transfer(const char* what, double ours, double curl)
{
    const double ratio = curl > 0 ? ours / curl : 0;
    std::printf("  %-9s ours %9.1f ms   curl %9.1f ms   ratio %.2f %s\n", what, ours, curl, ratio,
                ratio <= transfer_target_ratio ? "(ok)" : "(over target)");
}

void ftp_transfer_rows(std::map<std::string, std::string>& env, const fs::path& work, int runs)
{
    ConnectionInfo info;
    info.host = "127.0.0.1";
    info.port = std::stoll(env["FTP_PORT"]);
    info.username = env["FTP_USER"];
    info.password = env["FTP_PASSWORD"];
    const std::string account = "user = \"" + env["FTP_USER"] + ':' + env["FTP_PASSWORD"] + "\"\n";
    const std::string base = "ftp://127.0.0.1:" + env["FTP_PORT"];
    const fs::path root = env["FTP_ROOT"];

    struct Case {
        const char* label;
        int files;
        std::uint64_t bytes;
        int runs;
    };
    for (const Case& c : {Case{"5,000 x 4 KiB", 5000, 4096, runs}, Case{"1 x 1 GiB", 1, std::uint64_t{1} << 30,
                                                                        std::min(runs, 3)}}) {
        const std::string tag = std::to_string(c.files) + "x" + std::to_string(c.bytes);
        const fs::path source = work / ("transfer-" + tag);
        const auto names = transfer_source(source, c.files, c.bytes);
        // The server's copy that both download from.
        const std::string remote_source = "bench-down-" + tag;
        if (!fs::exists(root / remote_source / names.back()))
            fs::copy(source, root / remote_source, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path ours_down = work / "down-ours";
        const fs::path curl_down = work / "down-curl";
        const fs::path curl_config = work / "curl-transfer.cfg";

        const auto ours_upload = [&] {
            RemoteConnection remote(info);
            remote.connect();
            for (const auto& name : names)
                remote.upload((source / name).string(), "/bench-up-ours/" + name);
            remote.disconnect();
        };
        const auto ours_download = [&] {
            RemoteConnection remote(info);
            remote.connect();
            for (const auto& name : names)
                remote.download("/" + remote_source + "/" + name, (ours_down / name).string());
            remote.disconnect();
        };
        const auto curl_up = curl_transfer(curl_config, account, base + "/bench-up-curl", source, names, true);
        const auto curl_up_run = [&] { run_quietly(curl_up); };
        std::vector<std::string> curl_down_args;
        const auto curl_down_run = [&] { run_quietly(curl_down_args); };

        const auto times = timed_rounds(
            c.runs, {
                        {[&] { reset_folder(root / "bench-up-ours"); }, ours_upload},
                        {[&] {
                             reset_folder(root / "bench-up-curl");
                             curl_transfer(curl_config, account, base + "/bench-up-curl", source, names, true);
                         },
                         curl_up_run},
                        {[&] { reset_folder(ours_down); }, ours_download},
                        {[&] {
                             reset_folder(curl_down);
                             curl_down_args = curl_transfer(curl_config, account, base + "/" + remote_source,
                                                            curl_down, names, false);
                         },
                         curl_down_run},
                    });
        const bool complete = fs::exists(root / "bench-up-ours" / names.back()) && fs::exists(ours_down / names.back())
            && fs::file_size(ours_down / names.back()) == c.bytes;
        std::printf("FTP transfers, %s (median of %d)%s\n", c.label, c.runs, complete ? "" : " INCOMPLETE");
        report_transfer("upload", times[0], times[1]);
        report_transfer("download", times[2], times[3]);
        for (const int i : {0, 2})
            bench_summary::print(std::string(i == 0 ? "FTP upload " : "FTP download ") + c.label,
                                 bench_summary::value(times[i], "ms"), "curl " + bench_summary::value(times[i + 1], "ms"),
                                 times[i] / times[i + 1], transfer_target_ratio);
        for (const fs::path& folder : {root / "bench-up-ours", root / "bench-up-curl", ours_down, curl_down})
            fs::remove_all(folder);
    }
}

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
        else if (flag == "--transfer-runs")
            options.transfer_runs = std::max(0, std::atoi(argv[i + 1]));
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
        ftp_transfer_rows(env, work, options.runs);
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
        if (options.transfer_runs > 0)
            bench_sftp_transfers(env, info, known_hosts, work, options.transfer_runs, sftp_tool);
    }

    if (own_servers)
        run_quietly({"bash", servers + "/stop_servers.sh", (work / "servers").string()});
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
