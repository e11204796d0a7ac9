#pragma once
// A TCP connection opened by the program itself rather than inside a protocol library,
// so that every step of it can be ended at once from another thread: the socket is
// watched by the session's ConnectionAbort from the moment it exists, and the wait for
// the server's answer polls in steps that also see an abort and the time-out.

#include "core/platform/result.h"
#include "core/platform/unique_fd.h"
#include "core/remote/connection_abort.h"

#include <chrono>
#include <string>

namespace qvl {

struct TcpConnectFailure {
    std::string description; // "cancelled" after an abort
    bool cancelled = false;
};

// Connects to `host` (a name or an address) on `port`, trying each address the
// resolver gives in turn, within `timeout` for each. The socket returned is blocking,
// close-on-exec, and no longer watched by `abort`: the caller watches it for as long
// as it uses it.
Result<platform::UniqueFd, TcpConnectFailure> connect_tcp(const std::string& host, int port,
                                                           std::chrono::milliseconds timeout,
                                                           ConnectionAbort& abort);

} // namespace qvl
