#include "core/remote/sftp/ssh_auth.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <libssh/callbacks.h>

#include "core/remote/c_handles.h"

namespace qvl {
namespace {

// Keyboard-interactive rounds answered before giving up on a server that keeps asking.
constexpr int max_interactive_rounds = 5;

std::string ssh_error_text(ssh_session session)
{
    const char* text = ssh_get_error(session);
    return text && *text ? text : "unknown error";
}

// A key file the passphrase question was asked for, and the answer (empty: declined).
struct AskedKey {
    std::string file;
    std::optional<std::string> passphrase;
};

// What libssh's passphrase callback needs: the session (to name the key being opened)
// and the question; it notes each key it asked for.
struct PassphraseContext {
    ssh_session session;
    const PassphraseQuestion* question;
    std::vector<AskedKey> asked;
};

// Why a key that needed a passphrase was not used, or empty when each one opened (the
// server then refused it). libssh only says that it could not open a key, not why: the
// key is opened again here with the answer given.
std::string passphrase_problem(const std::vector<AskedKey>& asked)
{
    for (const AskedKey& key : asked) {
        if (!key.passphrase)
            return "the key " + key.file + " needs a passphrase, and none was given";
        ssh_key raw_key = nullptr;
        const int opened = ssh_pki_import_privkey_file(key.file.c_str(), key.passphrase->c_str(), nullptr, nullptr,
                                                       &raw_key);
        const SshKeyPtr opened_key(raw_key);
        if (opened != SSH_OK)
            return "the key " + key.file + " could not be opened: the passphrase given for it is wrong";
    }
    return {};
}

int passphrase_callback(const char* /*prompt*/, char* buffer, std::size_t length, int /*echo*/, int /*verify*/,
                        void* userdata)
{
    auto* context = static_cast<PassphraseContext*>(userdata);
    if (length == 0)
        return -1;
    try {
        char* raw_identity = nullptr;
        const int named = ssh_userauth_publickey_auto_get_current_identity(context->session, &raw_identity);
        const SshCStringPtr identity(raw_identity);
        const std::string key_file = named == SSH_OK && identity ? identity.get() : "";
        std::optional<std::string> passphrase;
        if (context->question && *context->question)
            passphrase = (*context->question)(key_file);
        context->asked.push_back({key_file, passphrase});
        if (!passphrase || passphrase->size() >= length || passphrase->find('\0') != std::string::npos)
            return -1;
        std::memcpy(buffer, passphrase->c_str(), passphrase->size() + 1);
        return 0;
    } catch (...) {
        return -1; // nothing may cross back into C
    }
}

// Public keys: the agent (unless IdentitiesOnly), then every identity file libssh
// knows for this session, each key opened with the passphrase question when needed.
// After a failure, `key_problem` says why a key that needed a passphrase was not used.
int authenticate_with_keys(ssh_session session, const SshCredentials& credentials, std::string& key_problem)
{
    PassphraseContext context{session, &credentials.passphrase_question, {}};
    ssh_callbacks_struct callbacks{};
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = &context;
    callbacks.auth_function = passphrase_callback;
    ssh_set_callbacks(session, &callbacks);
    if (credentials.identities_only) {
        // libssh asks the agent first unless it finds none; point it at none.
        ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, "/dev/null");
    }
    const int result = ssh_userauth_publickey_auto(session, nullptr, nullptr);
    // The callbacks live on this stack frame: take them back before it goes.
    static ssh_callbacks_struct no_callbacks = [] {
        ssh_callbacks_struct empty{};
        ssh_callbacks_init(&empty);
        return empty;
    }();
    ssh_set_callbacks(session, &no_callbacks);
    if (result != SSH_AUTH_SUCCESS)
        key_problem = passphrase_problem(context.asked);
    return result;
}

// A server that offers keyboard-interactive gets the password for each hidden prompt;
// visible prompts cannot be answered and get an empty text.
int authenticate_interactively(ssh_session session, const std::string& password)
{
    int result = ssh_userauth_kbdint(session, nullptr, nullptr);
    for (int round = 0; result == SSH_AUTH_INFO && round < max_interactive_rounds; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(session, static_cast<unsigned int>(i), &echo);
            if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned int>(i), echo ? "" : password.c_str()) < 0)
                throw std::runtime_error(ssh_error_text(session));
        }
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return result;
}

} // namespace

void authenticate_ssh_user(ssh_session session, const SshCredentials& credentials)
{
    int result = ssh_userauth_none(session, nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return;
    if (result == SSH_AUTH_ERROR)
        throw std::runtime_error(ssh_error_text(session));

    bool keys_tried = false;
    bool password_tried = false;
    std::string key_problem;
    int methods = ssh_userauth_list(session, nullptr);
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        result = authenticate_with_keys(session, credentials, key_problem);
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw std::runtime_error(ssh_error_text(session));
        keys_tried = true;
        // A key accepted as one step of several: the server says what comes next.
        methods = ssh_userauth_list(session, nullptr);
    }
    if (!credentials.password.empty() && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        result = authenticate_interactively(session, credentials.password);
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw std::runtime_error(ssh_error_text(session));
        password_tried = true;
    }
    if (!credentials.password.empty() && (methods & SSH_AUTH_METHOD_PASSWORD)) {
        result = ssh_userauth_password(session, nullptr, credentials.password.c_str());
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw std::runtime_error(ssh_error_text(session));
        password_tried = true;
    }

    if (password_tried)
        throw std::runtime_error("authentication failed: the server refused the user name or password");
    if (keys_tried && !key_problem.empty())
        throw std::runtime_error("authentication failed: " + key_problem
                                 + (credentials.password.empty() ? "; no password was given"
                                                                 : "; the server accepts no password"));
    if (keys_tried && credentials.password.empty())
        throw std::runtime_error("authentication failed: the server refused every key offered (from the ssh-agent "
                                 "and the identity files), and no password was given");
    if (keys_tried)
        throw std::runtime_error("authentication failed: the server refused every key offered and accepts no "
                                 "password");
    if (credentials.password.empty())
        throw std::runtime_error("authentication failed: the server accepts no public keys, and no password was given");
    throw std::runtime_error("the server offers neither public-key, password nor keyboard-interactive "
                             "authentication");
}

} // namespace qvl
