#include "core/platform/random_name.h"

#include <random>

namespace qvl {

std::string random_name_suffix()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t bits = generator();
    std::string text(12, '0');
    for (auto& digit : text) {
        digit = digits[bits & 0xf];
        bits >>= 4;
    }
    return text;
}

} // namespace qvl
