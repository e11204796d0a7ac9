#pragma once
// Shared pieces of the remote-connection tests: the servers' env file written by
// servers/start_servers.sh, stdout/stderr capture, shorter time-outs, helper
// processes (fake FTP server, stalling relay) and a listener that never answers.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wait.h"

#include "core/connection/remote_connection.h"

extern char** environ;

// The values start_servers.sh wrote, read from $QVL_REMOTE_SERVERS_ENV or else from
// the build folder's fixture.
class ServerEnv {
public:
    static const ServerEnv& get()
    {
        static const ServerEnv env;
        return env;
    }
    std::string operator[](const std::string& key) const
    {
        const auto it = values_.find(key);
        if (it == values_.end())
            throw std::runtime_error("servers.env has no " + key);
        return it->second;
    }
    bool has(const std::string& key) const { return values_.count(key) != 0; }
    long long port(const std::string& key) const { return std::stoll((*this)[key]); }

private:
    ServerEnv()
    {
        const char* path = std::getenv("QVL_REMOTE_SERVERS_ENV");
        if (!path)
            path = QVL_REMOTE_SERVERS_ENV_DEFAULT;
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + path + "; did the server fixture start?");
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    std::map<std::string, std::string> values_;
};

// Everything written to stdout and stderr between construction and take().
class OutputCapture {
public:
    OutputCapture()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~OutputCapture()
    {
        if (!taken_)
            take();
    }
    struct Output {
        std::string out;
        std::string err;
    };
    Output take()
    {
        taken_ = true;
        std::fflush(nullptr);
        Output output;
        output.out = testing::internal::GetCapturedStdout();
        output.err = testing::internal::GetCapturedStderr();
        return output;
    }

private:
    bool taken_ = false;
};

// REMOTE_SUPPORT on and short time-outs for the test's duration.
class RemoteTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved_support_ = REMOTE_SUPPORT;
        saved_timeouts_ = qvl::remote_timeouts();
        REMOTE_SUPPORT = true;
        qvl::remote_timeouts().connect = std::chrono::seconds(5);
        qvl::remote_timeouts().idle = std::chrono::seconds(5);
    }
    void TearDown() override
    {
        REMOTE_SUPPORT = saved_support_;
        qvl::remote_timeouts() = saved_timeouts_;
    }

private:
    bool saved_support_ = false;
    qvl::RemoteTimeouts saved_timeouts_;
};

// A helper program started by the test, whose first output line is its port. The
// destructor ends it (by its own PID) and reaps it.
class HelperProcess {
public:
    explicit HelperProcess(std::vector<std::string> arguments)
    {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        if (result != 0) {
            close(pipe_ends[0]);
            throw std::runtime_error("cannot start " + arguments[0]);
        }
        output_ = pipe_ends[0];
        const std::string line = read_line();
        if (line.empty())
            throw std::runtime_error("helper " + arguments.at(1) + " printed no port");
        port_ = std::stoi(line);
    }
    ~HelperProcess()
    {
        stop();
        if (output_ >= 0)
            close(output_);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    int port() const { return port_; }
    void signal(int number) const { kill(pid_, number); }
    // Signals the helper and waits until it says, in the line `confirmation`, that what
    // the signal asks for is in force; false when it does not say so in time.
    bool signal_and_wait(int number, const std::string& confirmation)
    {
        signal(number);
        for (std::string line = read_line(); !line.empty(); line = read_line()) {
            if (line == confirmation)
                return true;
        }
        return false;
    }
    // Kills the helper and waits until it is gone, with every socket it held closed.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    // The next line of the helper's output, without its newline; empty at its end or
    // when none comes within the generous deadline.
    std::string read_line()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + generous_deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char c = 0;
            if (read(output_, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

// The fixture's FTP ("ftp") or SFTP ("sftp") server, with its test account.
inline ConnectionInfo fixture_server(const std::string& type)
{
    const ServerEnv& env = ServerEnv::get();
    const std::string prefix = type == "sftp" ? "SFTP_" : "FTP_";
    ConnectionInfo info;
    info.type = type;
    info.host = "127.0.0.1";
    info.port = env.port(prefix + "PORT");
    info.username = env[prefix + "USER"];
    info.password = env[prefix + "PASSWORD"];
    return info;
}

inline std::string servers_script(const std::string& name)
{
    return ServerEnv::get()["SERVERS_DIR"] + "/" + name;
}

// A TCP port that accepts connections (the kernel completes them) and never says a
// word: a server that hangs before its greeting.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot open a listening socket");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port with nobody listening: connecting to it is refused.
inline int refused_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Runs a shell command (test set-up only) and returns its standard output.
inline std::string run_command(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// The "type base64" part of a public key file, without its comment.
inline std::string key_text(const std::string& public_key_file)
{
    std::ifstream in(public_key_file);
    std::string line;
    std::getline(in, line);
    const auto second_space = line.find(' ', line.find(' ') + 1);
    return line.substr(0, second_space);
}

// A new key pair of `type` at `path` (and path.pub); returns the public key text.
inline std::string make_key(const std::string& path, const std::string& type)
{
    run_command("ssh-keygen -q -t " + type + " -N '' -f '" + path + "'");
    return key_text(path + ".pub");
}

inline const FileInfo* find_entry(const std::vector<FileInfo>& entries, const std::string& name)
{
    for (const auto& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

inline std::vector<std::string> names_of(const std::vector<FileInfo>& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

inline bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Exactly one line that begins with `prefix`, and nothing else.
inline ::testing::AssertionResult is_one_line_starting(const std::string& output, const std::string& prefix)
{
    if (!starts_with(output, prefix))
        return ::testing::AssertionFailure() << "output does not begin with \"" << prefix << "\": " << output;
    if (output.find('\n') != output.size() - 1)
        return ::testing::AssertionFailure() << "output is not exactly one line: " << output;
    return ::testing::AssertionSuccess();
}

// A whole file as bytes, and its lines without their line ends.
inline std::string file_content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> file_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
