// Name search over 200,000 files in 10,000 folders beside GNU `find -iname`, and content
// search (case-insensitive, file names only) over a copy of /usr/include beside
// `grep -rli` and `rg -li --no-ignore --hidden`, for a word that occurs and one that does
// not. Best of three each. Targets: 0.6 times find, 0.6 times grep, 1.2 times rg.

#include <cstdio>
#include <memory>

#include "jobs/search_job.h"
#include "jobs_bench_util.h"

using namespace bench;

namespace {

// Each target bounds our time divided by the other tool's, so lower is better: if rg takes 100 ms,
// 1.2 allows our search 120 ms.
constexpr double target = 0.6;
constexpr double grep_target = 0.6;
constexpr double rg_target = 1.2;

// Builds the tree on the first run and reuses it later. The marker is written after the last file,
// so an interrupted build is started afresh. It lies beside the tree rather than in it, so the
// searches don't meet it.
fs::path search_tree()
{
    const fs::path root = data_root() / "search";
    const fs::path tree = root / "tree";
    if (!data_ready(root / ".ready")) {
        std::printf("generating %s (200,000 files) ...\n", tree.c_str());
        fs::remove_all(root);
        // Twenty files a folder cycle through eight suffixes, so .txt falls on f = 0, 8 and 16:
        // three per folder, 30,000 in the whole tree.
        static const char* const suffixes[] = {".txt", ".md", ".cpp", ".h", ".png", ".JPG", ".pdf", ".log"};
        for (int a = 0; a < 100; ++a) {
            for (int b = 0; b < 100; ++b) {
                const fs::path folder = tree / ("area" + std::to_string(a)) / ("part" + std::to_string(b));
                fs::create_directories(folder);
                for (int f = 0; f < 20; ++f) {
                    // The folder number makes names unique across the tree: a = 3, b = 7, f = 9
                    // gives file307_9.md.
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

// A copy of /usr/include, made once: the tree the content search reads.
fs::path include_copy()
{
    const fs::path root = data_root() / "content";
    const fs::path tree = root / "include";
    if (!data_ready(root / ".ready")) {
        std::printf("copying /usr/include to %s ...\n", tree.c_str());
        // The copy's target must not exist yet, or cp would put the headers one level deeper, in
        // include/include.
        fs::remove_all(root);
        fs::create_directories(root);
        if (run_quiet({"cp", "-a", "/usr/include", tree.string()}) != 0) {
            std::printf("  cannot copy /usr/include\n");
            // The empty path tells the caller to skip the content search. No marker is written, so
            // the next run tries the copy again.
            return {};
        }
        mark_ready(root / ".ready");
    }
    return tree;
}

bool have_program(const std::string& name)
{
    // command -v is built into the shell, hence sh; it exits with 0 when the name is found.
    return run_quiet({"sh", "-c", "command -v " + name}) == 0;
}

std::size_t content_search(const fs::path& tree, const std::string& word)
{
    qvl::jobs::SearchOptions options;
    options.start_folder = tree.string();
    options.contained_text = word;
    options.include_hidden = true; // as grep -r and rg --hidden
    auto job = std::make_shared<qvl::jobs::SearchJob>(options);
    job->run();
    return job->results().take().size();
}

void bench_content_search()
{
    const fs::path tree = include_copy();
    if (tree.empty())
        return;
    const bool have_rg = have_program("rg");
    // LC_ALL goes before LANG, and an empty variable counts as unset. The locale is printed
    // because grep's case-insensitive matching depends on it.
    const char* locale = std::getenv("LC_ALL") && *std::getenv("LC_ALL") ? std::getenv("LC_ALL")
                         : std::getenv("LANG") && *std::getenv("LANG") ? std::getenv("LANG")
                                                                          : "C";
    std::printf("  content search in %s (%s), locale %s\n", tree.c_str(),
                have_rg ? "rg found" : "rg not installed: only grep", locale);
    // With -l grep leaves a file at its first match, so a word unlikely to occur makes it read
    // files to the end and fill the page cache.
    run_quiet({"grep", "-rli", "warm-the-cache", tree.string()});
    for (const std::string word : {"namespace", "qvlabsentword"}) {
        std::size_t found = 0;
        // Each run overwrites the count, so the figure printed below is one run's result, not a
        // sum.
        const auto grep_times = best_of(
            rounds, [] {}, [&] { found = content_search(tree, word); },
            [&] { run_quiet({"grep", "-rli", word, tree.string()}); });
        std::printf("  '%s': found in %zu files\n", word.c_str(), found);
        report(("content '" + word + "'").c_str(), "grep -rli", grep_times, grep_target);
        if (!have_rg)
            continue;
        // Our search is timed again here, so both sides of the rg figure come from the same set of
        // rounds.
        const auto rg_times = best_of(
            rounds, [] {}, [&] { content_search(tree, word); },
            [&] { run_quiet({"rg", "-li", "--no-ignore", "--hidden", word, tree.string()}); });
        report(("content '" + word + "'").c_str(), "rg -li", rg_times, rg_target);
    }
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
    bench_content_search();
    return 0;
}
