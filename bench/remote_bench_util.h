#pragma once
// Pieces the remote benchmarks share: the servers' env file, running the reference
// tools, timing, and the files they move.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <random>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace remote_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The values start_servers.sh wrote.
inline std::map<std::string, std::string> read_env(const std::string& path)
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
inline bool run_quietly(std::vector<std::string> arguments)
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

inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline double elapsed_ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` files of `bytes` each in `folder`, made once and reused.
inline std::vector<std::string> transfer_source(const fs::path& folder, int count, std::uint64_t bytes)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%05d.bin", i);
        names.emplace_back(name);
    }
    if (fs::exists(folder / names.back()) && fs::file_size(folder / names.back()) == bytes)
        return names;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string block(std::min<std::uint64_t>(bytes, 1 << 20), '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) % 251);
    for (const auto& name : names) {
        std::ofstream out(folder / name, std::ios::binary);
        for (std::uint64_t done = 0; done < bytes; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
    }
    return names;
}

// One curl process that moves every file over one reused connection, as a config
// file of url/upload-file or url/output pairs (the account comes from `account`).
inline std::vector<std::string> curl_transfer(const fs::path& config, const std::string& account, const std::string& base,
                                       const fs::path& local, const std::vector<std::string>& names, bool upload)
{
    std::ofstream out(config);
    out << account;
    for (const auto& name : names) {
        out << "url = \"" << base << '/' << name << "\"\n";
        out << (upload ? "upload-file" : "output") << " = \"" << (local / name).string() << "\"\n";
    }
    return {"curl", "-s", "-K", config.string()};
}

inline void reset_folder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// 5,000 files of 4 KiB in 50 folders, and one file of 1 GiB, made once.
inline void make_transfer_sources(const fs::path& small_tree, const fs::path& big_file)
{
    if (!fs::exists(small_tree / "done")) {
        fs::remove_all(small_tree);
        const std::string block(4096, 'q');
        for (int i = 0; i < 5000; ++i) {
            const fs::path folder = small_tree / ("folder-" + std::to_string(i / 100));
            fs::create_directories(folder);
            std::ofstream(folder / ("file-" + std::to_string(i) + ".dat"), std::ios::binary) << block;
        }
        std::ofstream(small_tree / "done") << "";
    }
    if (!fs::exists(big_file) || fs::file_size(big_file) != (std::uintmax_t(1) << 30)) {
        // Random bytes, so nothing on the way can make the file smaller.
        std::string chunk(1 << 20, '\0');
        std::mt19937 random(12345);
        for (auto& byte : chunk)
            byte = static_cast<char>(random());
        std::ofstream out(big_file, std::ios::binary);
        for (int i = 0; i < 1024; ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

// A fresh folder on the server that the test account owns.
inline void fresh_served_folder(const fs::path& folder, const std::string& account)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (const passwd* entry = ::getpwnam(account.c_str()))
        (void)::chown(folder.c_str(), entry->pw_uid, entry->pw_gid);
}

} // namespace remote_bench
