#pragma once
// Random text for names that must not collide with anything already in a folder, such
// as the temporary names that transfers write under.

#include <string>

namespace qvl {

// Twelve lower-case hexadecimal digits, from a generator seeded once per thread.
std::string random_name_suffix();

} // namespace qvl
