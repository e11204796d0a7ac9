#pragma once
// Name and path helpers of the jobs: free names for the "Rename" answer to a conflict,
// and joining. The file-system steps themselves, and the pieces of a path, are the
// platform layer's (core/platform/platform.h).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/platform/platform.h"

namespace qvl::jobs {

// Whether anything (a dangling link too) stands at `name` in `folder`; an entry that
// cannot be looked at counts as there.
bool name_taken(const std::string& folder, const std::string& name);
// A name in `folder` that is free, made from `name`: "report (2).txt", "report (3).txt",
// ... (a folder or a name without suffix gets the number at its end).
std::string free_name(const std::string& folder, std::string_view name, bool is_dir);
// The same for a folder known only through `taken`, which says whether a name is in use
// (a remote folder's listing).
std::string free_name(std::string_view name, bool is_dir, const std::function<bool(const std::string&)>& taken);

// `folder` + "/" + `name`.
using qvl::platform::join_path;

} // namespace qvl::jobs
