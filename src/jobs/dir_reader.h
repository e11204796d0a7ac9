#pragma once
// DirReader: the entries of an open directory with the types the directory reports,
// read in large batches (getdents64 on Linux, readdir elsewhere). A walk over many
// folders spends most of its time here, so no status call or stream setup is added.

#include <cstddef>
#include <memory>
#include <string_view>

#include <dirent.h>

namespace qvl::jobs {

class DirReader {
public:
    // Does not take ownership of `fd`, which must stay open while reading.
    explicit DirReader(int fd);
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // The next entry other than "." and "..": false at the end or on an error (then
    // error() is the errno value). `name` is NUL-terminated and stays valid until the
    // next call.
    bool next(std::string_view& name, unsigned char& type);
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
#ifdef __linux__
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
#else
    DIR* dir_ = nullptr;
#endif
};

} // namespace qvl::jobs
