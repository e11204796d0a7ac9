#pragma once
// Shared set-up for the FileManager tests: a scratch folder, a private settings store
// and helpers to read what the operations printed and left on disk.

#include "jobs/file_manager.h"
#include "core/config/qvl_config.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class FileManagerTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir tmp;
    QVLConfig config{home.path()};
    FileManager manager{config};

    // Runs `operation` and returns what it printed on standard output.
    template <typename Operation>
    static std::string printed(Operation&& operation)
    {
        ::testing::internal::CaptureStdout();
        operation();
        return ::testing::internal::GetCapturedStdout();
    }

    static std::vector<std::string> names_of(const std::vector<FileInfo>& records)
    {
        std::vector<std::string> names;
        for (const auto& record : records)
            names.push_back(record.name);
        return names;
    }

    static const FileInfo* find(const std::vector<FileInfo>& records, const std::string& name)
    {
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const FileInfo& record) { return record.name == name; });
        return it == records.end() ? nullptr : &*it;
    }

    // The names in a folder, sorted bytewise, to compare whole folder contents.
    static std::vector<std::string> entries(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool exists_itself(const std::filesystem::path& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    static mode_t mode_of(const std::filesystem::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    // Runs `check` in a child process that has dropped root, since root ignores the
    // permission bits that some failures depend on. Returns the child's exit status.
    template <typename Check>
    static int run_as_nobody(Check&& check)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(100);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }
};
