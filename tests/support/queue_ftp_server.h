#pragma once
// An FTP server of the test's own (servers/queue_ftp_server.py) on a free loopback
// port, serving a temporary root: optional TLS, a connection limit, server hashes
// (true or wrong), a refusal of REST before STOR, and a count of the file bytes its
// data connections moved. It is stopped by its PID when the object goes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "remote_test_support.h"
#include "temp_dir.h"

class QueueFtpServer {
public:
    enum class Hashes { none, right, wrong };

    struct Options {
        bool tls = false;     // explicit TLS required, with the fixture's certificate
        int max_connections = 0; // 0: no limit
        Hashes hashes = Hashes::none;
        bool hash_command = true; // with hashes: HASH (with RANG) is offered
        bool x_commands = true;   // with hashes: XSHA256, XSHA1, XMD5 are offered
        // How HASH replies name the range: "inclusive", "exclusive" (the end just past
        // it) or "shifted" (a range other than the one hashed).
        std::string hash_reply_range = "inclusive";
        bool refuse_rest_stor = false;
    };

    // Bytes of files received (STOR/APPE) and sent (RETR) since the server started.
    struct Counts {
        std::int64_t received = 0;
        std::int64_t sent = 0;
    };

    QueueFtpServer() : QueueFtpServer(Options()) {}
    explicit QueueFtpServer(const Options& options)
        : options_(options), password_(random_password())
    {
        std::filesystem::create_directories(root());
        std::vector<std::string> arguments{
            "/usr/bin/python3", servers_script("queue_ftp_server.py"),
            "--port", "0", "--user", user(), "--password", password_,
            "--root", root().string(), "--count-file", count_file().string(),
            "--log", log_file().string()};
        if (options.tls) {
            const auto state = std::filesystem::path(ServerEnv::get()["FTP_ROOT"]).parent_path();
            arguments.insert(arguments.end(), {"--tls", (state / "ftps_cert.pem").string(),
                                               (state / "ftps_key.pem").string()});
        }
        if (options.max_connections > 0)
            arguments.insert(arguments.end(), {"--max-cons", std::to_string(options.max_connections)});
        if (options.hashes != Hashes::none)
            arguments.insert(arguments.end(), {"--hash", options.hashes == Hashes::right ? "right" : "wrong"});
        if (options.hashes != Hashes::none && !(options.hash_command && options.x_commands))
            arguments.insert(arguments.end(), {"--hash-commands", options.hash_command ? "hash" : "x"});
        if (options.hash_reply_range != "inclusive")
            arguments.insert(arguments.end(), {"--hash-reply-range", options.hash_reply_range});
        if (options.refuse_rest_stor)
            arguments.push_back("--no-rest-stor");
        process_ = std::make_unique<HelperProcess>(arguments);
    }

    int port() const { return process_->port(); }
    std::string user() const { return "queue"; }
    // The folder served as "/".
    std::filesystem::path root() const { return temp_.path() / "root"; }
    std::filesystem::path log_file() const { return temp_.path() / "server.log"; }

    // The account on this server, as "ftp" or, with TLS, "ftps".
    ConnectionInfo info() const
    {
        ConnectionInfo info;
        info.type = options_.tls ? "ftps" : "ftp";
        info.host = "127.0.0.1";
        info.port = port();
        info.username = user();
        info.password = password_;
        return info;
    }

    Counts counts() const { return read_counts(count_file()); }

    // What the script's count file at `path` says.
    static Counts read_counts(const std::filesystem::path& path)
    {
        Counts counts;
        std::ifstream in(path);
        std::string word;
        while (in >> word) {
            const auto equals = word.find('=');
            if (equals == std::string::npos)
                continue;
            const std::int64_t value = std::stoll(word.substr(equals + 1));
            if (word.compare(0, equals, "received") == 0)
                counts.received = value;
            else if (word.compare(0, equals, "sent") == 0)
                counts.sent = value;
        }
        return counts;
    }

    // Ends the server now (a cut in the middle of a test); the destructor does it too.
    void stop() { process_->stop(); }

private:
    std::filesystem::path count_file() const { return temp_.path() / "counts"; }

    static std::string random_password()
    {
        std::random_device device;
        std::ostringstream text;
        for (int i = 0; i < 4; ++i)
            text << std::hex << device();
        return text.str();
    }

    Options options_;
    TempDir temp_;
    std::string password_;
    std::unique_ptr<HelperProcess> process_;
};
