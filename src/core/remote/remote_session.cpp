#include "core/remote/remote_session.h"

namespace qvl {

bool is_folder_itself_or_parent(std::string_view name)
{
    return name == "." || name == "..";
}

RemoteTimeouts& remote_timeouts()
{
    static RemoteTimeouts timeouts;
    return timeouts;
}

} // namespace qvl
