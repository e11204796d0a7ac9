// The opener: run without a shell, with one argument that can never read as an option,
// and reported when it cannot be started.
#include "qt_wait.h"
#include "temp_dir.h"
#include "ui/widgets/file_opener.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Puts a fake opener first on PATH that writes each argument on a line of its own.
class FakeOpener {
public:
    explicit FakeOpener(const TempDir& dir)
        : log_(dir / "arguments.log")
        , done_(dir / "arguments.done")
        , saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        const auto script = dir.file(std::string("bin/") + qvl::ui::opener_program(),
                                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log_.string()
                                         + "'\n: > '" + done_.string() + "'\nexit 3\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", (dir.str() + "/bin").c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", saved_path_.c_str(), 1); }

    // The arguments the opener got, once it has run. The script marks the end of its
    // log with a file of its own, so the log is read only when it is complete.
    std::string arguments() const
    {
        EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(done_); })) << "the opener did not run";
        return read_file(log_);
    }

private:
    std::filesystem::path log_;
    std::filesystem::path done_;
    std::string saved_path_;
};

} // namespace

TEST(FileOpener, PassesTheAbsolutePathAsTheOnlyArgument)
{
    const TempDir dir;
    FakeOpener opener(dir);
    const std::string file = (dir / "a file; $(rm -rf x) 'quoted'.txt").string();
    bool failed = false;
    qvl::ui::open_with_default_application(file, [&] { failed = true; });
    EXPECT_EQ(opener.arguments(), file + "\n");
    EXPECT_FALSE(failed) << "a non-zero exit status is not a failure to start";
}

TEST(FileOpener, ARelativeNameStartingWithADashIsNotAnOption)
{
    const TempDir dir;
    FakeOpener opener(dir);
    qvl::ui::open_with_default_application("-rf", {});
    EXPECT_EQ(opener.arguments(), "./-rf\n");
}

TEST(FileOpener, AMissingOpenerIsReported)
{
    const TempDir empty;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.str().c_str(), 1);
    bool failed = false;
    qvl::ui::open_with_default_application("/etc/hostname", [&] { failed = true; });
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(failed);
}
