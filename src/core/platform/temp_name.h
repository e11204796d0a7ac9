#pragma once
// The one rule for temporary names. Whatever is written in place of an entry (a local
// or remote file, a link, a settings file) is first written beside it under a hidden
// name that says whose it is and why, and gets its real name only when complete:
//
//   ".<name>.qvl-part-<random>"  a partial entry, renamed over <name> once complete;
//   ".<name>.qvl-old-<random>"   the entry <name> set aside while its replacement takes
//                                the name, removed once it has.
//
// <name> is cut to its first 200 bytes so the whole stays within the usual 255-byte
// limit; <random> is twelve lower-case hexadecimal digits, so two writers never meet.
//
// A transfer that may be cut and resumed later (the transfer queue's) writes under a
// partial name of the same form whose twelve digits are not random but the 48-bit
// FNV-1a hash of the whole <name> (uncut): the same name every time, so a restarted
// program, or a later attempt at the same item, finds the bytes already there.
// A leftover of a crash is therefore hidden, names the entry it belonged to, and is
// found by one pattern (is_temporary_name).

#include <string>
#include <string_view>

namespace qvl {

// A fresh name for a partial copy of the entry `name` (a single name, not a path).
std::string partial_name(std::string_view name);
// The partial name of the entry `name` for a transfer that can be resumed: always the
// same for the same name, and a partial name by is_temporary_name.
std::string resumable_partial_name(std::string_view name);
// A fresh name under which the entry `name` steps aside for its replacement.
std::string set_aside_name(std::string_view name);
// True for a name made by either function.
bool is_temporary_name(std::string_view name);

} // namespace qvl
