#pragma once
// The one reader of the settings and connection files: a JSON document read strictly,
// refusing what nlohmann would let pass (a leading byte-order mark, a NUL byte) and
// nesting deeper than the caller allows.

#include <string_view>

#include <nlohmann/json.hpp>

namespace qvl::config {

// The JSON document `text`, members in file order. Throws std::exception with a
// description (nlohmann's parse error, or one of this reader's) when `text` is not one
// JSON document or opens more than `max_depth` arrays and objects inside each other.
nlohmann::ordered_json parse_strict_json(std::string_view text, int max_depth);

} // namespace qvl::config
