#include "core/platform/temp_name.h"

#include "core/platform/random_name.h"

namespace qvl {
namespace {

constexpr std::size_t kept_name_bytes = 200;
constexpr std::string_view partial_marker = ".qvl-part-";
constexpr std::string_view set_aside_marker = ".qvl-old-";
constexpr std::size_t random_length = 12; // of random_name_suffix()

std::string temporary_name(std::string_view name, std::string_view marker)
{
    std::string temp(1, '.');
    temp.append(name.substr(0, kept_name_bytes));
    temp.append(marker);
    temp.append(random_name_suffix());
    return temp;
}

bool has_marker(std::string_view name, std::string_view marker)
{
    if (name.size() < 1 + marker.size() + random_length || name.front() != '.')
        return false;
    return name.substr(name.size() - random_length - marker.size(), marker.size()) == marker;
}

} // namespace

std::string partial_name(std::string_view name)
{
    return temporary_name(name, partial_marker);
}

std::string set_aside_name(std::string_view name)
{
    return temporary_name(name, set_aside_marker);
}

bool is_temporary_name(std::string_view name)
{
    return has_marker(name, partial_marker) || has_marker(name, set_aside_marker);
}

} // namespace qvl
