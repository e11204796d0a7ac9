// Comparing two local trees of 10,000 files in 500 folders that are already the same
// (nothing to do), beside `rsync -rn --itemize-changes` on the same trees, best of three.
// Target: at most 1.5 times rsync.

#include "jobs/sync/compare_job.h"
#include "jobs_bench_util.h"

#include <utime.h>

using namespace bench;

namespace {

constexpr double target = 1.5;

// Two equal trees: the same names, sizes and times.
fs::path equal_trees()
{
    const fs::path root = data_root() / "sync";
    if (!data_ready(root / ".ready")) {
        std::printf("generating %s ...\n", root.c_str());
        fs::remove_all(root);
        const std::string block(2048, 'q');
        for (const char* side : {"left", "right"}) {
            for (int d = 0; d < 500; ++d) {
                const fs::path folder = root / side / ("folder-" + std::to_string(d / 25)) / ("sub-" + std::to_string(d));
                fs::create_directories(folder);
                for (int f = 0; f < 20; ++f) {
                    const fs::path file = folder / ("file-" + std::to_string(f) + ".txt");
                    std::ofstream(file, std::ios::binary) << block.substr(0, static_cast<std::size_t>(100 + d + f));
                    const utimbuf times{1'600'000'000 + d * 60 + f, 1'600'000'000 + d * 60 + f};
                    ::utime(file.c_str(), &times);
                }
            }
        }
        mark_ready(root / ".ready");
    }
    return root;
}

} // namespace

int main()
{
    const fs::path root = equal_trees();
    const std::string left = (root / "left").string();
    const std::string right = (root / "right").string();
    std::size_t actions = 0;
    const auto ours = [&] {
        qvl::sync::CompareRequest request;
        request.left = {left, std::nullopt, left};
        request.right = {right, std::nullopt, right};
        qvl::sync::CompareJob job(request);
        job.run();
        actions = job.result().plan.actions.size();
    };
    ours(); // warm the caches for both sides alike
    const auto times = best_of(
        rounds, [] {}, ours, [&] { run_quiet({"rsync", "-rn", "--itemize-changes", left + "/", right + "/"}); });
    if (actions != 0)
        std::printf("  the comparison planned %zu actions on equal trees\n", actions);
    report("compare 10,000 files, nothing to do", "rsync -rn", times, target);
    return 0;
}
