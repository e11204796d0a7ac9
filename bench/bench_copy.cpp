// Copy jobs beside `cp -r --preserve=mode,timestamps` on the same data: one file of
// 1 GiB and a tree of 10,000 files of 10 KiB, best of three each. Target: at most
// 1.1 times cp.

#include <memory>

#include "jobs/copy_job.h"
#include "jobs_bench_util.h"

using namespace bench;

namespace {

constexpr double target = 1.1;

void copy_with_job(const fs::path& source, const fs::path& destination)
{
    qvl::jobs::CopyOptions options;
    options.sources = {source.string()};
    options.destination = destination.string();
    auto job = std::make_shared<qvl::jobs::CopyJob>(options, nullptr);
    job->run();
    if (!job->failures().empty())
        std::printf("  copy job failures: %zu, first: %s: %s\n", job->failures().size(),
                    job->failures()[0].entry.c_str(), job->failures()[0].reason.c_str());
}

void compare(const char* what, const fs::path& source)
{
    const fs::path out = data_root() / "copy-out";
    // A fresh destination, and no dirty pages of the last attempt left to write back.
    auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
    };
    const auto times = best_of(
        rounds, fresh, [&] { copy_with_job(source, out); },
        [&] { run_quiet({"cp", "-r", "--preserve=mode,timestamps", source.string(), out.string()}); });
    report(what, "cp", times, target);
    fs::remove_all(out);
}

} // namespace

int main()
{
    const fs::path big = big_file();
    const fs::path small = small_tree();
    warm(big);
    warm_tree(small);
    compare("copy 1 GiB file", big);
    compare("copy 10,000 files of 10 KiB", small);
    return 0;
}
