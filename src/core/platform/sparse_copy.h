#pragma once
// Copying a file with holes so that the copy keeps them, as `cp` does: only the data
// regions that SEEK_DATA/SEEK_HOLE report are written, and the copy gets its length by
// truncation. A 1 GiB file that uses no disk then uses none in its copy either.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

namespace qvl::platform {

// True when the open file uses fewer bytes on disk than its length, so it has holes
// to keep. Ordinary files take the plain copy, which costs no extra calls.
bool has_holes(int fd);

// Copies bytes [0, size) of `in` into the new, empty file `out` at the same offsets,
// writing only data regions, in calls of at most `chunk` bytes, then sets the length of
// `out` to what was copied. A file that shrinks meanwhile is copied up to its new end.
// `progress` gets the bytes done after each call, holes included; returning false
// stops the copy and sets `cancelled`. `copied` is the length reached.
std::error_code copy_keeping_holes(int in, int out, std::uint64_t size, std::size_t chunk,
                                   const std::function<bool(std::uint64_t)>& progress, std::uint64_t& copied,
                                   bool& cancelled);

} // namespace qvl::platform
