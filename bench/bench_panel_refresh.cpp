// Times a full refresh of a panel (listing, rows, model reset and the repaint that
// follows) beside GNU `ls -l` on the same folders, measures the memory per row, and
// times the quick filter's keystrokes on 100,000 rows.
//
// Usage: bench_panel_refresh [--sizes 100000,1000000] [--runs N] [--dir PARENT]
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench_summary.h"
#include "listing_bench_util.h"

#include "ui/app/application.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel.h"
#include "ui/panel/panel_frame.h"
#include "ui/window/main_window.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <iostream>

using namespace listing_bench;
using qvl::ui::QVLMainWindow;

namespace {

// Drives a real main window through listing, sorting and filtering large folders and sets the
// refresh beside `ls -l`. For each size the memory is measured first, on a panel that was just
// sent to an empty folder; the timed rounds follow, and then the re-sort works on the rows the
// last round left in the panel. Events are processed inside each timed step, so the repaint
// counts. Missed targets are printed without changing the exit status, while an exception ends the
// loop and gives 1.
constexpr double target_ratio = 0.4;
constexpr double target_bytes_per_row = 150;
constexpr double filter_keystroke_limit = 0.050; // seconds, on 100,000 rows

// The row count is checked after the clocks have stopped. It catches a refresh that had not filled
// the model by the end of one round of events, which would otherwise pass as a fast one.
Timing time_refresh(QVLMainWindow& window, const fs::path& folder, std::size_t expected)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    window.refresh_panel(window.left_tree, folder.string());
    QApplication::processEvents(); // the repaint of the visible rows
    const double wall = seconds_since(start);
    ::getrusage(RUSAGE_SELF, &after);
    if (static_cast<std::size_t>(window.left_tree->model()->rowCount()) != expected)
        throw std::runtime_error("the panel shows the wrong number of rows");
    return {wall, cpu_seconds(after) - cpu_seconds(before)};
}

// Re-sorts the listed rows by size, back to name order, and by time: the median of one
// header click, with the repaint that follows.
double time_resort(QVLMainWindow& window)
{
    std::vector<double> times;
    // Each column differs from the one before, so every step asks for a new order.
    for (int column : {1, 0, 2, 0}) {
        const auto start = std::chrono::steady_clock::now();
        window.left_tree->sortByColumn(column, Qt::DescendingOrder);
        QApplication::processEvents();
        times.push_back(seconds_since(start));
    }
    // Puts the panel back to ascending names, off the clock, before the filter or the next folder
    // is measured.
    window.left_tree->sortByColumn(0, Qt::AscendingOrder);
    std::sort(times.begin(), times.end());
    // Of the four sorted times this takes the third, the upper of the two middle ones: 0.1, 0.2,
    // 0.3 and 0.4 s give 0.3 s.
    return times[times.size() / 2];
}

// Types into the quick filter and deletes again, one keystroke at a time, with the
// repaint that follows each: the slowest keystroke.
double time_filter_keystrokes(QVLMainWindow& window)
{
    window.left().show_filter();
    QLineEdit* field = window.left().frame()->filter_field();
    double slowest = 0;
    // The texts narrow the match, widen it again character by character and end with an empty
    // field, first with plain digits and then with wildcards. "*5" goes in as a single change of
    // two characters.
    for (const char* text : {"1", "12", "123", "1234", "123", "12", "1", "", "*5", "*5?", "*5", ""}) {
        const auto start = std::chrono::steady_clock::now();
        field->setText(QString::fromLatin1(text));
        QApplication::processEvents();
        // The slowest step is kept rather than an average, because the limit applies to every
        // keystroke.
        slowest = std::max(slowest, seconds_since(start));
    }
    window.left().close_filter();
    return slowest;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes{100'000, 1'000'000}; // the sizes the targets name
    int runs = 3;
    std::string parent = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes" && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else {
            std::cerr << "usage: bench_panel_refresh [--sizes N,N,...] [--runs N] [--dir PARENT]\n";
            return 2;
        }
    }
    fs::path root;
    try {
        root = make_bench_root(parent, "qvl-bench-panel");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    // The home folder and the platform have to be in the environment before the application object
    // is built, as Qt picks its platform plugin then. The final 0 of the second call keeps a
    // platform the caller has already set.
    fs::create_directory(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Qt sees the program name alone, not the options parsed above. QApplication keeps a reference
    // to this count, so it must outlive app.
    int qt_argc = 1;
    qvl::ui::QVLApplication app(qt_argc, argv);
    int result = 0;
    try {
        QVLMainWindow window;
        // The first showing and painting of the window happens here, before anything is measured.
        window.root->show();
        QApplication::processEvents();
        std::printf("full panel refresh (list, rows, model reset, repaint) beside `ls -l`, median of %d runs\n", runs);
        std::printf("targets: refresh <= %.1f x ls -l; < %.0f bytes of memory per row (peak of the refresh)\n\n",
                    target_ratio, target_bytes_per_row);
        std::printf("%9s | %9s %9s %6s | %9s %9s %6s | %6s | %12s %12s %6s | %9s\n", "entries", "wall ref", "wall ls",
                    "ratio", "cpu ref", "cpu ls", "ratio", "target", "peak B/row", "kept B/row", "target", "re-sort");
        for (const std::size_t count : sizes) {
            const fs::path folder = root / ("entries-" + std::to_string(count));
            populate(folder, count);

            // Memory first, from an empty panel and a trimmed heap.
            window.refresh_panel(window.left_tree, (root / "home").string());
            ::malloc_trim(0);
            std::ofstream("/proc/self/clear_refs") << "5";
            const long rss_before = status_kb("VmRSS:");
            const auto heap = [] {
                const auto info = ::mallinfo2();
                return info.uordblks + info.hblkhd;
            };
            const auto heap_before = heap();
            // Its time is dropped: this call serves the memory figures and also warms the cache
            // for the rounds below.
            time_refresh(window, folder, count);
            // Read while the panel still holds its rows, so this is what the listing keeps, not
            // what it needed on the way.
            const double kept = double(heap() - heap_before) / double(count);
            // The peak is in kB: a growth of 10,000 kB on 100,000 rows is 102.4 bytes per row,
            // within the limit of 150.
            const double peak = double(status_kb("VmHWM:") - rss_before) * 1024.0 / double(count);

            time_ls(folder);
            std::vector<Timing> ours, theirs;
            // Refresh and ls alternate, so that a change in load falls on both.
            for (int run = 0; run < runs; ++run) {
                ours.push_back(time_refresh(window, folder, count));
                theirs.push_back(time_ls(folder));
            }
            const Timing a = median(ours);
            const Timing b = median(theirs);
            const double resort = time_resort(window);
            // The keystroke limit is set for this size, so a --sizes list without 100000 leaves
            // the filter unmeasured.
            if (count == 100'000) {
                const double keystroke = time_filter_keystrokes(window);
                std::printf("quick filter: slowest keystroke on %zu rows %.3f s (limit %.3f s)\n", count, keystroke,
                            filter_keystroke_limit);
                // The ratio is the share of the limit used, hence the target of 1.0: 0.030 s
                // against 0.050 s gives 0.6.
                bench_summary::print("quick filter keystroke, 100000 entries", bench_summary::value(keystroke, "s"),
                                     "limit " + bench_summary::value(filter_keystroke_limit, "s"),
                                     keystroke / filter_keystroke_limit, 1.0);
            }
            const double wall_ratio = a.wall / b.wall;
            const double cpu_ratio = a.cpu / b.cpu;
            const char* speed = wall_ratio <= target_ratio && cpu_ratio <= target_ratio ? "met"
                : wall_ratio <= target_ratio || cpu_ratio <= target_ratio               ? "mixed"
                                                                                       : "MISSED";
            std::printf("%9zu | %9.3f %9.3f %6.2f | %9.3f %9.3f %6.2f | %6s | %12.0f %12.0f %6s | %9.3f\n", count,
                        a.wall, b.wall, wall_ratio, a.cpu, b.cpu, cpu_ratio, speed, peak, kept,
                        peak < target_bytes_per_row ? "met" : "MISSED", resort);
            bench_summary::print("panel refresh, " + std::to_string(count) + " entries",
                                 bench_summary::value(a.wall, "s"), "ls -l " + bench_summary::value(b.wall, "s"),
                                 wall_ratio, target_ratio);
            // The memory is likewise given as a share of its limit: 120 bytes per row against 150
            // gives 0.8. The peak is judged here; the kept bytes appear only in the table.
            bench_summary::print("panel refresh peak memory, " + std::to_string(count) + " entries",
                                 bench_summary::value(peak, "B/row", 0),
                                 "limit " + bench_summary::value(target_bytes_per_row, "B/row", 0),
                                 peak / target_bytes_per_row, 1.0);
            std::fflush(stdout);
            fs::remove_all(folder);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_panel_refresh: %s\n", failure.what());
        result = 1;
    }
    // The window was destroyed at the end of the try block, before its home folder is removed
    // here.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
