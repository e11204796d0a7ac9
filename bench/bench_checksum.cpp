// SHA-256 through the checksum job beside `sha256sum`: one file of 1 GiB and 10,000
// files of 10 KiB, best of three each. Target: at most 0.45 times sha256sum.

#include <algorithm>
#include <memory>

#include "jobs/checksum_job.h"
#include "jobs_bench_util.h"

using namespace bench;

namespace {

// Hashes the same files with a ChecksumJob and with sha256sum and reports the best times against
// the target. Both data sets are warmed first, so the figures compare hashing rather than disk
// reads. Failures of the job are printed but do not stop the run.
constexpr double target = 0.45;

void hash_with_job(const fs::path& base, const fs::path& source)
{
    qvl::jobs::ChecksumOptions options;
    options.base_folder = base.string();
    options.sources = {source.string()};
    options.algorithm = qvl::jobs::HashAlgorithm::sha256;
    auto job = std::make_shared<qvl::jobs::ChecksumJob>(options);
    job->run();
    if (!job->failures().empty())
        std::printf("  checksum failures: %zu\n", job->failures().size());
}

} // namespace

int main()
{
    const fs::path big = big_file();
    const fs::path small = small_tree();
    warm(big);
    warm_tree(small);

    const auto big_times = best_of(
        rounds, [] {}, [&] { hash_with_job(big.parent_path(), big); }, [&] { run_quiet({"sha256sum", big.string()}); });
    report("sha256 of a 1 GiB file", "sha256sum", big_times, target);

    std::vector<std::string> argv{"sha256sum", "--"};
    for (const auto& entry : fs::recursive_directory_iterator(small))
        if (entry.is_regular_file())
            argv.push_back(entry.path().string());
    // Directory iteration has no fixed order, so the paths are sorted to give the tool the same
    // command line on each run. The first two arguments, the program and "--", must stay in front.
    std::sort(argv.begin() + 2, argv.end());
    const auto small_times = best_of(
        rounds, [] {}, [&] { hash_with_job(small.parent_path(), small); }, [&] { run_quiet(argv); });
    report("sha256 of 10,000 files of 10 KiB", "sha256sum", small_times, target);
    return 0;
}
