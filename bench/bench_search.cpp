// Name search over 200,000 files in 10,000 folders beside GNU `find -iname`.
// Best of three each. Target: at most 0.6 times find.

#include <cstdio>
#include <memory>

#include "jobs/search_job.h"
#include "jobs_bench_util.h"

using namespace bench;

namespace {

constexpr double target = 0.6;

fs::path search_tree()
{
    const fs::path root = data_root() / "search";
    const fs::path tree = root / "tree";
    if (!data_ready(root / ".ready")) {
        std::printf("generating %s (200,000 files) ...\n", tree.c_str());
        fs::remove_all(root);
        static const char* const suffixes[] = {".txt", ".md", ".cpp", ".h", ".png", ".JPG", ".pdf", ".log"};
        for (int a = 0; a < 100; ++a) {
            for (int b = 0; b < 100; ++b) {
                const fs::path folder = tree / ("area" + std::to_string(a)) / ("part" + std::to_string(b));
                fs::create_directories(folder);
                for (int f = 0; f < 20; ++f) {
                    const std::string name = "file" + std::to_string(a * 100 + b) + "_" + std::to_string(f) + suffixes[f % 8];
                    std::FILE* file = std::fopen((folder / name).c_str(), "w");
                    std::fclose(file);
                }
            }
        }
        mark_ready(root / ".ready");
    }
    return tree;
}

} // namespace

int main()
{
    const fs::path tree = search_tree();
    const std::string pattern = "*.txt";
    run_quiet({"find", tree.string(), "-iname", pattern}); // warm the dentry cache
    std::size_t found = 0;
    const auto times = best_of(
        rounds, [] {},
        [&] {
            qvl::jobs::SearchOptions options;
            options.start_folder = tree.string();
            options.name_patterns = pattern;
            auto job = std::make_shared<qvl::jobs::SearchJob>(options);
            job->run();
            found = job->results().take().size();
        },
        [&] { run_quiet({"find", tree.string(), "-iname", pattern}); });
    std::printf("  found %zu entries\n", found);
    report("search 200,000 files by name", "find -iname", times, target);
    return 0;
}
