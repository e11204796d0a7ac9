#pragma once
// The remote module: the protocol code (remote/protocols/open_remote_session.cpp with libcurl, libssh and
// the TLS library) built as a shared object that the program loads on first use, so
// none of those libraries is loaded, relocated or initialised before the window shows.
//
// The module and the program are built from one tree and installed together; the
// entry point still names the interface it was built against, and the loader refuses
// a module that differs, rather than call into mismatched code.
#include <cstddef>
#include <memory>

#include "core/remote/remote_session.h"

namespace qvl {

struct RemoteModuleInterface {
    // remote_module_interface_id at the module's build.
    const char* interface_id;
    std::size_t settings_size;
    std::size_t session_size;
    std::unique_ptr<RemoteSession> (*open_session)(const RemoteSessionSettings& settings);
    bool (*ftp_client_available)();
    bool (*sftp_client_available)();
};

// Changes with the project's version: a module of another build is never used.
inline constexpr const char* remote_module_interface_id = "quorvel-remote " QVL_VERSION_TEXT;

// The file the loader asks the dynamic linker for, and the entry point it looks up.
inline constexpr const char* remote_module_file = "libquorvel-remote.so";
inline constexpr const char* remote_module_entry = "qvl_remote_module";

} // namespace qvl

extern "C" {
using QvlRemoteModuleEntry = const qvl::RemoteModuleInterface* (*)();
}
