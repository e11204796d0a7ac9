// The viewer on a 2 GiB file: the time from opening it to its first page drawn, and of
// the jump to its end, each against its budget of 0.2 s (best of three). Runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench_summary.h"

#include "ui/app/application.h"
#include "ui/viewer/file_page_view.h"
#include "ui/viewer/viewer_window.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double budget = 0.2;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 2 GiB log, written sparsely to spare the disk: a MiB of log lines every 64 MiB and
// at the very end, holes between them.
std::string make_log(const std::filesystem::path& folder)
{
    const std::string path = (folder / "big.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block;
    for (int line = 0; block.size() < (1 << 20); ++line)
        block += "2026-12-18 06:17:00 worker[" + std::to_string(line) + "] INFO transferred a chunk\n";
    const off_t size = 2LL << 30;
    for (off_t at = 0; at < size; at += 64LL << 20)
        if (::pwrite(fd, block.data(), block.size(), at) < 0)
            break;
    if (::pwrite(fd, block.data(), block.size(), size - static_cast<off_t>(block.size())) < 0)
        std::perror("pwrite");
    if (::ftruncate(fd, size) != 0)
        std::perror("ftruncate");
    ::close(fd);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    qvl::ui::QVLApplication app(argc, argv);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qvl-bench-viewer";
    std::filesystem::create_directories(folder);
    const std::string path = make_log(folder);

    double open_best = 1e9;
    double end_best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto* viewer = new qvl::ui::ViewerWindow(path, QStringLiteral("big.log"));
        viewer->resize(900, 640);
        viewer->show();
        QApplication::processEvents(); // the first page drawn
        const bool shown = !viewer->page_view()->visible_text().isEmpty();
        open_best = std::min(open_best, seconds_since(start));
        const auto jump = std::chrono::steady_clock::now();
        viewer->page_view()->scroll_to_end();
        QApplication::processEvents();
        end_best = std::min(end_best, seconds_since(jump));
        if (!shown)
            std::printf("  the first page was empty\n");
        delete viewer;
    }
    std::filesystem::remove_all(folder);
    std::printf("viewer, 2 GiB: first page %.3f s, end %.3f s (budget %.1f s each)\n", open_best, end_best, budget);
    bench_summary::print("viewer: first page of a 2 GiB file", bench_summary::value(open_best, "s"),
                         "budget " + bench_summary::value(budget, "s", 1), open_best / budget, 1.0);
    bench_summary::print("viewer: jump to the end of a 2 GiB file", bench_summary::value(end_best, "s"),
                         "budget " + bench_summary::value(budget, "s", 1), end_best / budget, 1.0);
    return 0;
}
