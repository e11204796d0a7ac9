// The remote module's one exported symbol. Everything else in the module, the
// protocol code and the core code it uses, stays private to it (see CMakeLists.txt).
#include "core/remote/module/remote_module.h"

#include "core/remote/remote_session.h"

namespace {

const qvl::RemoteModuleInterface interface{
    qvl::remote_module_interface_id, sizeof(qvl::RemoteSessionSettings), sizeof(RemoteSession),
    &qvl::open_remote_session,       &qvl::ftp_client_available,          &qvl::sftp_client_available,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const qvl::RemoteModuleInterface* qvl_remote_module()
{
    return &interface;
}
