// For the program: open_remote_session and the probe go through the remote module
// (remote_module.h), loaded once, when the first of them is called.
#include "core/remote/module/remote_module.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "core/platform/diagnostics.h"
#include "core/remote/remote_session.h"

namespace qvl {
namespace {

struct LoadedModule {
    const RemoteModuleInterface* interface = nullptr;
    std::string failure; // why there is none
};

struct CloseLibrary {
    void operator()(void* handle) const { ::dlclose(handle); }
};

// The folders the dynamic linker searches for the program's own libraries, its run
// path among them, which leads to the module's folder in the build tree and once
// installed. Asked of the program itself: a plain dlopen by name would search the run
// path of whoever calls it, which is not the program where a sanitizer wraps dlopen.
std::vector<std::string> program_search_path()
{
    std::vector<std::string> folders;
    const std::unique_ptr<void, CloseLibrary> program(::dlopen(nullptr, RTLD_LAZY));
    Dl_serinfo size{};
    if (!program || ::dlinfo(program.get(), RTLD_DI_SERINFOSIZE, &size) != 0)
        return folders;
    std::vector<Dl_serinfo> buffer(size.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* info = buffer.data();
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (::dlinfo(program.get(), RTLD_DI_SERINFO, info) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

LoadedModule load_remote_module()
{
    LoadedModule loaded;
    // The handle stays open for the life of the process: sessions the module made, and
    // the code behind them, may live that long.
    void* handle = nullptr;
    for (const std::string& folder : program_search_path()) {
        const std::string path = folder + "/" + remote_module_file;
        if (::access(path.c_str(), F_OK) == 0) {
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* error = ::dlerror();
                loaded.failure = error ? error : "cannot load " + path;
                return loaded;
            }
            break;
        }
    }
    if (!handle) {
        loaded.failure = std::string(remote_module_file) + " is not installed";
        return loaded;
    }
    const auto entry = reinterpret_cast<QvlRemoteModuleEntry>(::dlsym(handle, remote_module_entry));
    const RemoteModuleInterface* interface = entry ? entry() : nullptr;
    if (!interface) {
        loaded.failure = std::string(remote_module_file) + " has no entry point";
        return loaded;
    }
    if (std::strcmp(interface->interface_id, remote_module_interface_id) != 0
        || interface->settings_size != sizeof(RemoteSessionSettings) || interface->session_size != sizeof(RemoteSession)) {
        loaded.failure = std::string(remote_module_file) + " belongs to another build (" + interface->interface_id + ")";
        return loaded;
    }
    loaded.interface = interface;
    return loaded;
}

const LoadedModule& remote_module()
{
    static const LoadedModule loaded = [] {
        LoadedModule module = load_remote_module();
        if (!module.interface)
            print_diagnostic("Cannot load remote support: ", module.failure);
        return module;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<RemoteSession> open_remote_session(const RemoteSessionSettings& settings)
{
    const LoadedModule& module = remote_module();
    if (!module.interface)
        throw std::runtime_error("remote support is not available: " + module.failure);
    return module.interface->open_session(settings);
}

bool ftp_client_available()
{
    const LoadedModule& module = remote_module();
    return module.interface && module.interface->ftp_client_available();
}

bool sftp_client_available()
{
    const LoadedModule& module = remote_module();
    return module.interface && module.interface->sftp_client_available();
}

} // namespace qvl
