// Times Quorvel from launch to its window shown, beside a minimal Qt Widgets program
// that shows one label (bench/minimal_window.cpp), on a private X server.
//
// How "shown" is seen: the bench starts Xvfb on a free display (-displayfd) and, as an
// X client of it, watches the root window through the DAMAGE extension. Drawing into a
// window is damage of its ancestors too, so the first DamageNotify after a launch marks
// the first pixels the program puts on the screen: its first painted frame, not the
// mapping of a still empty window (Qt's windows have no background that the server
// would paint on its own). The time runs from just before posix_spawn to the arrival
// of that event. Every program gets the same treatment: the same environment, a private
// HOME with its XDG folders (the user's settings are never read or touched), no session
// bus (its address leads nowhere, so none can start one) and the xcb platform; the two
// programs that break the difference down each add one variable of their own. Between
// launches the program is ended, and the next launch waits until its window has gone
// from the screen and the damage of its leaving has been cleared.
// The programs take turns, after one untimed warm-up launch each; the medians count.
// Beside the wall time the bench prints the processor time each program has used when
// its frame arrives (all threads, from /proc): a figure that other load disturbs less.
//
// Usage: bench_startup [--runs N] [--program PATH] [--reference PATH]

#include "bench_summary.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double target_ratio = 1.3;
constexpr auto launch_timeout = std::chrono::seconds(20);

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A child process that is ended (SIGTERM, then waited for) when this goes.
class Child {
public:
    Child() = default;
    // Output goes to `log`; descriptors without FD_CLOEXEC are inherited.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args, vars;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (const auto& var : env)
            vars.push_back(const_cast<char*>(var.c_str()));
        vars.push_back(nullptr);
        const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), vars.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept
    {
        end();
        pid_ = std::exchange(other.pid_, -1);
        return *this;
    }
    ~Child() { end(); }

    pid_t pid() const { return pid_; }

    // True when the process has ended by itself.
    bool exited()
    {
        if (pid_ < 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

    void end()
    {
        if (pid_ < 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A private folder for HOME, removed when this goes.
class TemporaryHome {
public:
    TemporaryHome()
    {
        std::string pattern = (fs::temp_directory_path() / "qvl-bench-startup-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
        fs::create_directory(path_ / "runtime");
        fs::permissions(path_ / "runtime", fs::perms::owner_all);
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<std::string> current_environment()
{
    std::vector<std::string> env;
    for (char** var = environ; *var; ++var)
        env.emplace_back(*var);
    return env;
}

// Xvfb on a display number it picks itself, ready once it has written that number.
Child start_xvfb(const fs::path& log, std::string& display)
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    Child server({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                  "-noreset"},
                 current_environment(), log);
    ::close(ends[1]);
    std::string number;
    pollfd ready{ends[0], POLLIN, 0};
    const auto deadline = Clock::now() + launch_timeout;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start (see " + log.string() + ")");
    display = ":" + number.substr(0, number.find('\n'));
    return server;
}

// The environment both programs get: this one without the desktop session's own
// settings, with a private HOME and the bench's display.
std::vector<std::string> program_environment(const fs::path& home, const std::string& display)
{
    const std::vector<std::string> replaced = {
        "HOME",          "DISPLAY",          "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
        "XDG_DATA_HOME", "XDG_STATE_HOME",   "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
        "XAUTHORITY",    "SESSION_MANAGER"};
    std::vector<std::string> env;
    for (const std::string& entry : current_environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end())
            env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("DISPLAY=" + display);
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-session-bus").string());
    return env;
}

// The bench's own connection to the X server, with a damage object on the root window.
class Screen {
public:
    explicit Screen(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + display);
        const xcb_query_extension_reply_t* damage_extension = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage_extension || !damage_extension->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        damage_notify_ = damage_extension->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(
            connection_, xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        damage_ = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(connection_);
    }
    ~Screen() { xcb_disconnect(connection_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Waits until no window is mapped on the screen, then clears the damage so far:
    // the next DamageNotify is the next program's first frame.
    void wait_until_clear()
    {
        const auto deadline = Clock::now() + launch_timeout;
        while (mapped_windows() > 0) {
            if (Clock::now() > deadline)
                throw std::runtime_error("an earlier window stays on the screen");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // Waits for the first DamageNotify, or `deadline`; false when `gave_up` says so first.
    template <typename GaveUp>
    bool wait_for_damage(Clock::time_point deadline, GaveUp&& gave_up)
    {
        pollfd socket{xcb_get_file_descriptor(connection_), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool painted = (event->response_type & 0x7f) == damage_notify_;
                std::free(event);
                if (painted)
                    return true;
            }
            if (xcb_connection_has_error(connection_) || gave_up())
                return false;
            ::poll(&socket, 1, 50);
        }
        return false;
    }

private:
    int mapped_windows()
    {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree)
            throw std::runtime_error("the X server does not answer");
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        int mapped = 0;
        for (int i = 0; i < count; ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED)
                ++mapped;
            std::free(attributes);
        }
        std::free(tree);
        return mapped;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_damage_damage_t damage_ = 0;
    int damage_notify_ = 0;
};

// Milliseconds of processor time that all threads of `pid` have used so far, from the
// scheduler's own nanosecond count: less disturbed by other load than the wall time.
double cpu_ms(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long run_ns = 0;
        if (stat >> run_ns)
            total += static_cast<double>(run_ns) / 1e6;
    }
    return total;
}

struct Launch {
    double wall_ms; // from the spawn to the first frame on the screen
    double cpu_ms;  // processor time of the program until then
};

Launch time_launch(Screen& screen, const std::string& program, const std::vector<std::string>& env,
                   const fs::path& log)
{
    screen.wait_until_clear();
    const auto start = Clock::now();
    Child child({program}, env, log);
    const bool shown = screen.wait_for_damage(start + launch_timeout, [&] { return child.exited(); });
    const auto end = Clock::now();
    if (!shown)
        throw std::runtime_error(program + " showed no window (its output is in " + log.string() + ")");
    return {ms_between(start, end), cpu_ms(child.pid())};
}

struct Spread {
    double median;
    double low;
    double high;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    std::string program = QVL_QUORVEL_PATH;
    std::string reference = QVL_MINIMAL_WINDOW_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (arg == "--reference" && i + 1 < argc)
            reference = argv[++i];
        else {
            std::cerr << "usage: bench_startup [--runs N] [--program PATH] [--reference PATH]\n";
            return 2;
        }
    }
    try {
        const TemporaryHome home;
        const fs::path log = home.path() / "programs.log";
        std::string display;
        const Child server = start_xvfb(home.path() / "xvfb.log", display);
        Screen screen(display);
        const auto env = program_environment(home.path(), display);

        std::printf("start-up from launch to the first frame on the screen (Xvfb %s), median of %d launches each\n",
                    display.c_str(), runs);
        std::printf("target: <= %.1f x the minimal Qt Widgets window with one label\n", target_ratio);
        // Two more programs, timed in the same rounds, show where the difference goes:
        // the minimal window at Quorvel's default size (what the size alone costs) and
        // Quorvel with the colour emoji font hidden from fontconfig (what drawing its
        // labels' emoji costs). Only the first two make the figure.
        const fs::path no_emoji_fonts = home.path() / "no-colour-emoji.conf";
        std::ofstream(no_emoji_fonts) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                         "<fontconfig><include>/etc/fonts/fonts.conf</include><selectfont><rejectfont>"
                                         "<glob>*NotoColorEmoji*</glob></rejectfont></selectfont></fontconfig>\n";
        auto with = [&](std::string variable) {
            auto extended = env;
            extended.push_back(std::move(variable));
            return extended;
        };
        struct Contender {
            const char* name;
            std::string path;
            std::vector<std::string> env;
            std::vector<double> wall{};
            std::vector<double> cpu{};
        };
        std::vector<Contender> contenders{
            {"quorvel", program, env},
            {"minimal window", reference, env},
            {"  minimal at 1200x800", reference, with("QVL_MINIMAL_WINDOW_SIZE=1200x800")},
            {"  quorvel, no colour emoji", program, with("FONTCONFIG_FILE=" + no_emoji_fonts.string())},
        };
        for (const Contender& contender : contenders)
            time_launch(screen, contender.path, contender.env, log);
        for (int run = 0; run < runs; ++run) {
            // Rotate which goes first, so none always follows another.
            for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
                Contender& contender = contenders[(turn + static_cast<std::size_t>(run)) % contenders.size()];
                const Launch timed = time_launch(screen, contender.path, contender.env, log);
                contender.wall.push_back(timed.wall_ms);
                contender.cpu.push_back(timed.cpu_ms);
            }
        }
        screen.wait_until_clear();
        for (const Contender& contender : contenders) {
            const Spread wall = spread(contender.wall);
            std::printf("  %-27s median %7.1f ms (%.1f .. %.1f), cpu %6.1f ms\n", contender.name, wall.median, wall.low,
                        wall.high, spread(contender.cpu).median);
        }
        const Spread a = spread(contenders[0].wall);
        const Spread b = spread(contenders[1].wall);
        const double ratio = a.median / b.median;
        const double cpu_ratio = spread(contenders[0].cpu).median / spread(contenders[1].cpu).median;
        std::printf("  ratio %.2f (target <= %.2f) %s; cpu ratio %.2f\n", ratio, target_ratio,
                    ratio <= target_ratio ? "OK" : "MISSED", cpu_ratio);
        bench_summary::print("start-up to the window shown", bench_summary::value(a.median, "ms", 1),
                             "minimal Qt window " + bench_summary::value(b.median, "ms", 1), ratio, target_ratio);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_startup: %s\n", failure.what());
        return 1;
    }
    return 0;
}
