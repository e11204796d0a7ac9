// Times the transfer queue over loopback, as F5 between a local and a remote panel runs
// it (the selection planned, then its items over `transfers.connections` connections),
// beside the command-line tools:
//   SFTP: 5,000 files of 4 KiB and one file of 1 GiB, up and down, beside `sftp -b`
//         ("put -r" / "get -r"); targets 0.7 for the small files, 1.1 for the big one.
//   FTP:  the same beside one curl process moving the files one by one over one reused
//         connection; same targets.
//   The hash check: a 1 GiB download and upload from a server that offers HASH (so each
//         is verified by SHA-256 on both sides) beside the same from one that does not
//         (size checked); target 1.1.
//   Resume: a 1 GiB upload paused at half and started again; the bytes the server
//         received beyond the file's size are printed beside the checkpoint size.
//
// Usage: bench_queue [--runs N] [--connections N] [--only ftp|sftp|small|big|ftp-small|ftp-big|sftp-small|sftp-big]
//                    [--other-ftp PORT:ROOT]
// --other-ftp measures the FTP cases once more on a server started by hand (another
// implementation than the Python one, to tell the server's cost from ours): anonymous
// login on 127.0.0.1:PORT serving ROOT, uploads allowed into ROOT/up as the user "ftp".
// It takes the place of the test fixture's FTP server for the FTP cases.
// It starts its own servers: the test fixture's (sshd needs root, so without root only
// FTP is measured) and two instances of the queue tests' FTP server (with and without
// hashes), which count the bytes they move.

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_summary.h"
#include "remote_bench_util.h"

#include "core/connection/remote_connection.h"
#include "jobs/queue/remote_transfer_worker.h"
#include "jobs/queue/resume_check.h"
#include "jobs/queue/transfer_plan.h"
#include "jobs/queue/transfer_queue.h"
#include "jobs/queue/transfer_queue_store.h"

using namespace remote_bench;
using namespace qvl::queue;

namespace {

constexpr double small_files_target = 0.7;
constexpr double big_file_target = 1.1;
constexpr double hash_target = 1.1;

struct Server {
    ConnectionInfo info;
    std::string known_hosts; // SFTP
};

// The queue tests' FTP server on a free port, stopped by its PID when this goes.
class QueueFtpServer {
public:
    QueueFtpServer(const std::string& script, const fs::path& state, bool hashes) : state_(state)
    {
        fs::remove_all(state_);
        fs::create_directories(state_ / "root");
        std::vector<std::string> arguments{"/usr/bin/python3", script, "--port", "0", "--user", "bench",
                                           "--password", password_, "--root", (state_ / "root").string(),
                                           "--count-file", (state_ / "counts").string(), "--log",
                                           (state_ / "log").string(), "--hash", hashes ? "right" : "none"};
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (spawned != 0 || line.empty())
            throw std::runtime_error("the queue FTP server did not start; see " + (state_ / "log").string());
        port_ = std::stoi(line);
    }
    ~QueueFtpServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(state_, ignored);
    }
    ConnectionInfo info() const
    {
        ConnectionInfo info;
        info.type = "ftp";
        info.host = "127.0.0.1";
        info.port = port_;
        info.username = "bench";
        info.password = password_;
        return info;
    }
    fs::path root() const { return state_ / "root"; }
    // Bytes received by STOR/APPE since the server started.
    std::int64_t received() const
    {
        std::ifstream in(state_ / "counts");
        std::string word;
        while (in >> word) {
            if (word.rfind("received=", 0) == 0)
                return std::stoll(word.substr(9));
        }
        return 0;
    }
    std::string account() const { return "user = \"bench:" + password_ + "\"\n"; }
    std::string base_url() const { return "ftp://127.0.0.1:" + std::to_string(port_); }

private:
    fs::path state_;
    std::string password_ = "bench-" + std::to_string(::getpid());
    pid_t pid_ = -1;
    int port_ = 0;
};

// An FTP account to measure on: the fixture's server, or one of the queue server's.
struct FtpTarget {
    ConnectionInfo info;
    fs::path root;       // the folder served as "/"
    std::string account; // curl's config line
    std::string base_url;
    std::string owner;   // the local user the server writes as, where not this one
    fs::path log;        // the server's log of every command it got, where it keeps one
};

// The commands a server logged ("... <- STOR name") after byte `from` of its log: the
// round trips a transfer cost, which unlike its time does not depend on the load.
std::int64_t commands_logged(const fs::path& log, std::uintmax_t from)
{
    std::ifstream in(log, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::int64_t count = 0;
    std::string line;
    while (std::getline(in, line))
        count += line.find("] <- ") != std::string::npos ? 1 : 0;
    return count;
}

std::uintmax_t log_end(const fs::path& log)
{
    std::error_code ignored;
    const std::uintmax_t size = log.empty() ? 0 : fs::file_size(log, ignored);
    return size == static_cast<std::uintmax_t>(-1) ? 0 : size;
}

// Runs one transfer through a fresh queue as the window does: the selection planned by
// TransferPlanJob, then its items over `connections` connections until none is left.
// Returns false when an item did not arrive.
bool run_queue(const Server& server, const fs::path& work, int connections, TransferRequest request,
               std::vector<QueueItem>* finished = nullptr)
{
    const fs::path store_path = work / "queue.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(store_path.string() + suffix);
    TransferQueueStore store(store_path.string());
    auto conflicts = std::make_shared<QueueConflicts>(nullptr);
    TransferQueue queue(
        store,
        [&](const std::string&, WorkerFailure& failure) {
            RemoteWorkerSettings settings;
            settings.connection = server.info;
            settings.known_hosts_file = server.known_hosts;
            settings.conflicts = conflicts;
            return open_remote_worker(settings, failure);
        },
        connections);
    request.connection = "bench";
    std::unique_ptr<TransferPlanJob> plan;
    if (request.direction == TransferDirection::download) {
        auto remote = std::make_unique<RemoteConnection>(server.info);
        if (!server.known_hosts.empty())
            remote->set_known_hosts_file(server.known_hosts);
        plan = std::make_unique<TransferPlanJob>(std::move(request), std::move(remote));
    } else {
        plan = std::make_unique<TransferPlanJob>(std::move(request));
    }
    plan->run();
    if (!plan->failures().empty())
        return false;
    queue.enqueue(plan->plan().files);
    for (const PlannedFolder& folder : plan->plan().folders)
        queue.enqueue_folder(folder.folder, folder.items);
    while (queue.active_count() > 0) {
        queue.take_changes();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool complete = true;
    for (const QueueItem& item : queue.items()) {
        if (!item.folder && item.state != QueueState::done && item.state != QueueState::verified) {
            std::fprintf(stderr, "bench_queue: %s: %s %s\n", item.source.c_str(),
                         std::string(state_name(item.state)).c_str(), item.reason.c_str());
            complete = false;
        }
    }
    if (finished)
        *finished = queue.items();
    return complete;
}

// Times `work` after the writes of the steps before it have reached the disk: a step
// that writes a GiB would otherwise pay for the write-back of the step before.
double settled_then_timed(const std::function<void()>& work)
{
    ::sync();
    return elapsed_ms(work);
}

void report(const std::string& figure, double ours, const std::string& tool_name, double tool, double target)
{
    const double ratio = tool > 0 ? ours / tool : 0;
    std::printf("  %-28s ours %9.1f ms   %-8s %9.1f ms   ratio %.2f %s\n", figure.c_str(), ours, tool_name.c_str(),
                tool, ratio, ratio <= target ? "(target met)" : "(over target)");
    bench_summary::print("queue " + figure, bench_summary::value(ours, "ms"),
                         tool_name + " " + bench_summary::value(tool, "ms"), ratio, target);
}

struct Case {
    const char* label;
    fs::path local; // a folder of small files, or one big file
    double target;
};

TransferRequest upload_of(const fs::path& local, const std::string& remote_folder)
{
    TransferRequest request;
    request.direction = TransferDirection::upload;
    request.sources = {local.string()};
    request.destination = remote_folder;
    return request;
}

TransferRequest download_of(const std::string& remote, const fs::path& local_folder)
{
    TransferRequest request;
    request.direction = TransferDirection::download;
    request.sources = {remote};
    request.destination = local_folder.string();
    return request;
}

void bench_sftp(std::map<std::string, std::string>& env, const Server& server, const fs::path& work, int runs,
                int connections, const std::vector<Case>& cases)
{
    const fs::path served = fs::path(env["SFTP_ROOT"]) / "bench-queue";
    const fs::path fetched = work / "fetched";
    const std::string account = env["SFTP_USER"];
    const auto sftp_tool = [&](const std::string& name, const std::string& batch_text) {
        const std::string batch = (work / name).string();
        std::ofstream(batch) << batch_text;
        return std::vector<std::string>{"sftp", "-q", "-b", batch, "-i", env["SFTP_CLIENT_KEY"], "-P",
                                        env["SFTP_PORT"], "-o", "UserKnownHostsFile=" + server.known_hosts, "-o",
                                        "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", account + "@127.0.0.1"};
    };
    std::printf("SFTP through the queue, %d connections (median of %d)\n", connections, runs);
    for (const Case& c : cases) {
        const std::string name = c.local.filename().string();
        std::vector<double> up_ours, up_tool, down_ours, down_tool;
        for (int round = 0; round < runs; ++round) {
            fresh_served_folder(served, account);
            up_ours.push_back(settled_then_timed([&] {
                if (!run_queue(server, work, connections, upload_of(c.local, served.string())))
                    std::fprintf(stderr, "bench_queue: the SFTP upload did not complete\n");
            }));
            fresh_served_folder(served, account);
            up_tool.push_back(settled_then_timed([&] {
                run_quietly(sftp_tool("put.batch", "put -r \"" + c.local.string() + "\" \"" + served.string() + "\"\n"));
            }));
            reset_folder(fetched);
            down_ours.push_back(settled_then_timed([&] {
                if (!run_queue(server, work, connections, download_of((served / name).string(), fetched)))
                    std::fprintf(stderr, "bench_queue: the SFTP download did not complete\n");
            }));
            reset_folder(fetched);
            down_tool.push_back(settled_then_timed([&] {
                run_quietly(sftp_tool("get.batch",
                                      "get -r \"" + (served / name).string() + "\" \"" + fetched.string() + "\"\n"));
            }));
        }
        report(std::string("SFTP upload ") + c.label, median(up_ours), "sftp -b", median(up_tool), c.target);
        report(std::string("SFTP download ") + c.label, median(down_ours), "sftp -b", median(down_tool), c.target);
    }
    fs::remove_all(served);
    fs::remove_all(fetched);
}

// curl moving every file of `local` (a folder of files, or one file) one by one over one
// reused connection.
std::vector<std::string> curl_run(const FtpTarget& ftp, const fs::path& work, const fs::path& local,
                                  const std::string& remote_folder, const fs::path& into, bool upload)
{
    std::vector<std::string> names;
    fs::path folder = local;
    if (fs::is_directory(local)) {
        for (const auto& entry : fs::recursive_directory_iterator(local)) {
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), local).string());
        }
    } else {
        names.push_back(local.filename().string());
        folder = local.parent_path();
    }
    if (!upload) {
        for (const auto& name : names)
            fs::create_directories((into / name).parent_path());
    }
    std::string account = ftp.account;
    account += "ftp-create-dirs\n";
    return curl_transfer(work / "curl.cfg", account, ftp.base_url + remote_folder, upload ? folder : into, names,
                         upload);
}

void bench_ftp(const FtpTarget& ftp, const fs::path& work, int runs, int connections,
               const std::vector<Case>& cases)
{
    const Server server{ftp.info, {}};
    const fs::path fetched = work / "fetched";
    std::printf("FTP through the queue, %d connections (median of %d)%s\n", connections, runs,
                ftp.owner.empty() ? "" : ", the other server");
    const auto fresh_upload_folder = [&] {
        if (ftp.owner.empty())
            reset_folder(ftp.root / "up");
        else
            fresh_served_folder(ftp.root / "up", ftp.owner);
    };
    for (const Case& c : cases) {
        const std::string name = c.local.filename().string();
        const bool folder = fs::is_directory(c.local);
        std::vector<double> up_ours, up_tool, down_ours, down_tool;
        std::int64_t commands[4] = {}; // the last round's: ours up, curl up, ours down, curl down
        const auto counted = [&](int which, const std::function<void()>& work) {
            const std::uintmax_t from = log_end(ftp.log);
            const double ms = settled_then_timed(work);
            if (!ftp.log.empty())
                commands[which] = commands_logged(ftp.log, from);
            return ms;
        };
        for (int round = 0; round < runs; ++round) {
            fresh_upload_folder();
            up_ours.push_back(counted(0, [&] {
                if (!run_queue(server, work, connections, upload_of(c.local, "/up")))
                    std::fprintf(stderr, "bench_queue: the FTP upload did not complete\n");
            }));
            fresh_upload_folder();
            const auto curl_up = curl_run(ftp, work, c.local, folder ? "/up/" + name : "/up", {}, true);
            up_tool.push_back(counted(1, [&] { run_quietly(curl_up); }));
            reset_folder(fetched);
            down_ours.push_back(counted(2, [&] {
                if (!run_queue(server, work, connections, download_of("/up/" + name, fetched)))
                    std::fprintf(stderr, "bench_queue: the FTP download did not complete\n");
            }));
            reset_folder(fetched);
            const auto curl_down = curl_run(ftp, work, c.local, folder ? "/up/" + name : "/up",
                                            folder ? fetched / name : fetched, false);
            down_tool.push_back(counted(3, [&] { run_quietly(curl_down); }));
        }
        report(std::string("FTP upload ") + c.label, median(up_ours), "curl", median(up_tool), c.target);
        report(std::string("FTP download ") + c.label, median(down_ours), "curl", median(down_tool), c.target);
        if (!ftp.log.empty()) {
            double files = 1;
            if (folder)
                files = static_cast<double>(std::count_if(fs::recursive_directory_iterator(c.local),
                                                          fs::recursive_directory_iterator(),
                                                          [](const auto& entry) { return entry.is_regular_file(); }));
            std::printf("  commands per file (logins and listings included): upload ours %.2f, curl %.2f; "
                        "download ours %.2f, curl %.2f\n",
                        static_cast<double>(commands[0]) / files, static_cast<double>(commands[1]) / files,
                        static_cast<double>(commands[2]) / files, static_cast<double>(commands[3]) / files);
        }
    }
    fs::remove_all(fetched);
}

// The same 1 GiB up and down, verified by SHA-256 on the server against size checked.
void bench_hash_check(const QueueFtpServer& plain, const QueueFtpServer& hashing, const fs::path& work, int runs,
                      int connections, const fs::path& big_file)
{
    const fs::path fetched = work / "fetched";
    std::printf("The hash check on 1 GiB (median of %d)\n", runs);
    std::vector<double> times[2];
    std::string checks[2];
    for (int round = 0; round < runs; ++round) {
        for (int i = 0; i < 2; ++i) {
            const QueueFtpServer& ftp = i == 0 ? hashing : plain;
            const Server server{ftp.info(), {}};
            reset_folder(ftp.root() / "up");
            reset_folder(fetched);
            std::vector<QueueItem> up, down;
            times[i].push_back(settled_then_timed([&] {
                run_queue(server, work, connections, upload_of(big_file, "/up"), &up);
                run_queue(server, work, connections, download_of("/up/" + big_file.filename().string(), fetched),
                          &down);
            }));
            if (!down.empty())
                checks[i] = down.front().reason;
        }
    }
    std::printf("  checks: \"%s\" beside \"%s\"\n", checks[0].c_str(), checks[1].c_str());
    report("1 GiB up and down, hashed", median(times[0]), "sized", median(times[1]), hash_target);
    fs::remove_all(fetched);
}

// A 1 GiB upload paused at half and started again: the bytes sent twice.
void bench_resume(const QueueFtpServer& ftp, const fs::path& work, const fs::path& big_file)
{
    reset_folder(ftp.root() / "up");
    const std::int64_t before = ftp.received();
    const fs::path store_path = work / "resume.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(store_path.string() + suffix);
    TransferQueueStore store(store_path.string());
    auto conflicts = std::make_shared<QueueConflicts>(nullptr);
    const ConnectionInfo info = ftp.info();
    TransferQueue queue(
        store,
        [&](const std::string&, WorkerFailure& failure) {
            RemoteWorkerSettings settings;
            settings.connection = info;
            settings.conflicts = conflicts;
            return open_remote_worker(settings, failure);
        },
        1);
    QueueItem item;
    item.connection = "bench";
    item.direction = TransferDirection::upload;
    item.source = big_file.string();
    item.destination = "/up/" + big_file.filename().string();
    item.size = static_cast<std::int64_t>(fs::file_size(big_file));
    const std::vector<std::int64_t> ids = queue.enqueue(std::span(&item, 1));
    const auto state_of = [&] { return queue.items().front(); };
    while (state_of().transferred < item.size / 2 && queue.active_count() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    queue.pause(ids);
    while (state_of().state != QueueState::paused && queue.active_count() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t at_pause = state_of().transferred;
    queue.start(ids);
    while (queue.active_count() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const QueueItem done = state_of();
    const std::int64_t received = ftp.received() - before;
    const std::int64_t again = received - item.size;
    std::printf("Resume of a 1 GiB upload paused at %.0f MiB: %s; bytes sent again %" PRId64
                " (checkpoint %" PRId64 ")\n",
                static_cast<double>(at_pause) / (1 << 20), std::string(state_name(done.state)).c_str(), again,
                default_checkpoint_size);
    const double ratio = static_cast<double>(again) / static_cast<double>(default_checkpoint_size);
    bench_summary::print("queue resume: bytes sent again after a cut at half of 1 GiB",
                         bench_summary::value(static_cast<double>(again), "bytes", 0),
                         "checkpoint " + bench_summary::value(static_cast<double>(default_checkpoint_size), "bytes", 0),
                         ratio, 1.0);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int connections = 3;
    // One part alone, while working on it: a protocol ("ftp", "sftp"), a size ("small",
    // "big"), or both ("ftp-big").
    std::string only;
    std::string other_ftp; // "PORT:ROOT"
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--connections")
            connections = std::clamp(std::atoi(argv[i + 1]), 1, 10);
        else if (flag == "--only")
            only = argv[i + 1];
        else if (flag == "--other-ftp")
            other_ftp = argv[i + 1];
    }
    REMOTE_SUPPORT = true;
    const fs::path work = fs::temp_directory_path() / "qvl-bench-queue";
    fs::create_directories(work);
    const std::string servers = std::string(QVL_SOURCE_DIR) + "/tests/integration/servers";
    if (!run_quietly({"bash", servers + "/start_servers.sh", (work / "servers").string()})) {
        std::cerr << "bench_queue: the servers did not start\n";
        return 1;
    }
    auto env = read_env((work / "servers" / "servers.env").string());

    const fs::path sources = fs::temp_directory_path() / "qvl-bench-transfer-sources";
    const fs::path small_tree = sources / "small";
    const fs::path big_file = sources / "big.bin";
    make_transfer_sources(small_tree, big_file);
    const bool ftp_wanted = !only.starts_with("sftp");
    const bool sftp_wanted = !only.starts_with("ftp");
    const bool small_wanted = !only.ends_with("big");
    const bool big_wanted = !only.ends_with("small");
    std::vector<Case> cases;
    if (small_wanted)
        cases.push_back({"5,000 x 4 KiB", small_tree, small_files_target});
    if (big_wanted)
        cases.push_back({"1 GiB", big_file, big_file_target});
    int status = 0;
    if (ftp_wanted) try {
        // The sizes on the fixture's stock server; the queue server, which counts its bytes
        // in Python, is for the hash check and the resume.
        ConnectionInfo fixture;
        fixture.type = "ftp";
        fixture.host = "127.0.0.1";
        fixture.port = std::stoll(env["FTP_PORT"]);
        fixture.username = env["FTP_USER"];
        fixture.password = env["FTP_PASSWORD"];
        if (other_ftp.empty())
            bench_ftp({fixture, env["FTP_ROOT"], "user = \"" + env["FTP_USER"] + ':' + env["FTP_PASSWORD"] + "\"\n",
                       "ftp://127.0.0.1:" + env["FTP_PORT"], {}, env["FTP_LOG"]},
                      work, runs, connections, cases);
        if (const auto colon = other_ftp.find(':'); colon != std::string::npos) {
            ConnectionInfo other;
            other.type = "ftp";
            other.host = "127.0.0.1";
            other.port = std::stoll(other_ftp.substr(0, colon));
            other.username = "anonymous";
            other.password = "bench@";
            bench_ftp({other, other_ftp.substr(colon + 1), "user = \"anonymous:bench@\"\n",
                       "ftp://127.0.0.1:" + other_ftp.substr(0, colon), "ftp", {}},
                      work, runs, connections, cases);
        }
        const QueueFtpServer plain(servers + "/queue_ftp_server.py", work / "ftp-plain", false);
        const QueueFtpServer hashing(servers + "/queue_ftp_server.py", work / "ftp-hash", true);
        if (only.empty()) {
            bench_hash_check(plain, hashing, work, std::min(runs, 3), connections, big_file);
            bench_resume(hashing, work, big_file);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_queue: " << error.what() << '\n';
        status = 1;
    }

    if (!sftp_wanted) {
    } else if (env.count("SFTP_SKIP")) {
        std::printf("SFTP skipped: %s\n", env["SFTP_SKIP"].c_str());
    } else {
        Server server;
        server.info.type = "sftp";
        server.info.host = "127.0.0.1";
        server.info.port = std::stoll(env["SFTP_PORT"]);
        server.info.username = env["SFTP_USER"];
        server.info.password = env["SFTP_PASSWORD"];
        server.known_hosts = (work / "known_hosts").string();
        {
            std::ifstream key(env["SFTP_HOST_KEY"]);
            std::string type, blob;
            key >> type >> blob;
            std::ofstream(server.known_hosts) << "[127.0.0.1]:" << env["SFTP_PORT"] << ' ' << type << ' ' << blob
                                              << '\n';
        }
        bench_sftp(env, server, work, runs, connections, cases);
    }

    run_quietly({"bash", servers + "/stop_servers.sh", (work / "servers").string()});
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
