#pragma once
// The maker's web site: the one place that names its address.

#include <string>

namespace qvl::ui::website {

inline constexpr const char* address = "https://quorvel.org";

inline std::string documentation_url() { return std::string(address) + "/qvl/docs"; }
inline std::string support_url() { return std::string(address) + "/qvl/support"; }

} // namespace qvl::ui::website
