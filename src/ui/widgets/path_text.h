#pragma once
// Lexical path rules on native path text: joining, the parent, the normalised form.
// Nothing here touches the file system.

#include <string>

#include "core/platform/platform.h"

namespace qvl::ui {

// `directory` joined with `name`; an empty directory leaves `name` relative to the
// current directory.
using qvl::platform::join_path;

// The path without its last component: "/home/user/docs/" -> "/home/user",
// "/home" -> "/", "docs" -> ".", "/a/b/.." -> "/a/b", "/" -> "/", "" -> ".".
std::string lexical_parent(const std::string& path);

// The path with repeated separators, "." components and trailing separators removed,
// and "name/.." pairs folded: "" -> ".", "/a//b/./c/" -> "/a/b/c", "a/../.." -> "..".
std::string normalize_path(const std::string& path);

// True when two path texts name the same path component by component ("" equals ".").
bool same_components(const std::string& a, const std::string& b);

} // namespace qvl::ui
