// The part of ~/.ssh/config handling that needs libssh: handing the checked content to
// a session. Kept apart from ssh_config.cpp so that the text lookups link without it.
#include "core/remote/sftp/ssh_config.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/mman.h>

#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"

namespace qvl {
namespace {

// libssh reads configuration from a named file only: the checked content goes into an
// anonymous memory file, named through /proc, so nothing is written to disk and no
// later change of the original reaches libssh.
void parse_config_content(ssh_session session, const std::string& content, const std::string& path)
{
    const platform::UniqueFd memory(::memfd_create("qvl-ssh-config", MFD_CLOEXEC));
    if (!memory)
        throw std::runtime_error("cannot read " + path + ": " + errno_text(errno));
    if (auto error = platform::write_all(memory.get(), content))
        throw std::runtime_error("cannot read " + path + ": " + errno_text(error.value()));
    const std::string name = "/proc/self/fd/" + std::to_string(memory.get());
    if (ssh_options_parse_config(session, name.c_str()) != SSH_OK)
        throw std::runtime_error("cannot read " + path + ": " + ssh_get_error(session));
}

} // namespace

std::string apply_user_ssh_config(ssh_session session, const std::string& ssh_directory)
{
    if (ssh_directory.empty())
        return {};
    ssh_options_set(session, SSH_OPTIONS_SSH_DIR, ssh_directory.c_str());
    const std::string config = ssh_directory + "/config";
    auto content = read_ssh_config(config);
    if (!content)
        return {};
    parse_config_content(session, *content, config);
    return std::move(*content);
}

} // namespace qvl
