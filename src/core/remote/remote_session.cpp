#include "core/remote/remote_session.h"

namespace qvl {

RemoteTimeouts& remote_timeouts()
{
    static RemoteTimeouts timeouts;
    return timeouts;
}

} // namespace qvl
