#pragma once
// PasswordStore: the passwords of saved connections in the system's secret store
// (Secret Service or KWallet, Keychain, Credential Manager, through QtKeychain), under
// the service "Quorvel" with the connection's name as key. Never a clear-text fallback:
// where no secret store answers, the result is `unavailable` and the caller asks the
// user for the password when connecting. Passwords are never logged or shown.

#include "core/remote/connection_info.h"

#include <optional>
#include <QObject>

#include <chrono>
#include <functional>
#include <string>

namespace qvl::ui {

class PasswordStore : public QObject {
    Q_OBJECT
public:
    enum class Status {
        ok,          // done (a removal also when nothing was stored)
        not_found,   // the store answered, and holds nothing under that name
        unavailable, // no secret store answered, or it refused
    };
    struct Lookup {
        Status status = Status::unavailable;
        std::string password; // only with Status::ok
    };

    static constexpr const char* service = "Quorvel";
    // Long enough for a store that asks the user to unlock it, short enough that a
    // store that never answers does not hang a caller that waits.
    static constexpr std::chrono::milliseconds default_timeout{std::chrono::seconds(30)};

    explicit PasswordStore(QObject* parent = nullptr);

    // Asynchronous: `done` runs later on this thread, and not at all once this object
    // is gone. The store's own jobs always finish, so none is cut off midway.
    void read(const std::string& name, std::function<void(Lookup)> done);
    void write(const std::string& name, const std::string& password, std::function<void(Status)> done);
    void remove(const std::string& name, std::function<void(Status)> done);

    // Blocking: runs a local event loop until the answer comes or `timeout` passes
    // (then `unavailable`). For tests and for callers that must have the answer now.
    Lookup read_now(const std::string& name, std::chrono::milliseconds timeout = default_timeout);
    Status write_now(const std::string& name, const std::string& password,
                     std::chrono::milliseconds timeout = default_timeout);
    Status remove_now(const std::string& name, std::chrono::milliseconds timeout = default_timeout);
};

// `info` with the password it logs in with, where nothing need be asked: none for an
// SFTP connection of keys only (or one saved without a password), else the secret
// store's. Nothing when the user must be asked.
std::optional<ConnectionInfo> with_stored_password(ConnectionInfo info, PasswordStore& passwords);

} // namespace qvl::ui
