#include "ui/remote/password_store.h"

#include "core/config/connection_store.h"
#include "core/remote/remote_protocol.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace qvl::ui {

namespace {

QString key_of(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

PasswordStore::Status status_of(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return PasswordStore::Status::ok;
    case QKeychain::EntryNotFound:
        return PasswordStore::Status::not_found;
    default:
        // No back end, no D-Bus, a locked or refusing store: all mean that the password
        // cannot be kept or found there now. The error text is not shown; it could name
        // the key, and says nothing the user can act on.
        return PasswordStore::Status::unavailable;
    }
}

// A job that deletes itself after it has finished, and never falls back to keeping
// the secret in a settings file in the clear.
template <typename JobType>
JobType* new_job(const std::string& name)
{
    auto* job = new JobType(QString::fromLatin1(PasswordStore::service));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key_of(name));
    return job;
}

// Runs `start` with a completion callback and waits in a local event loop for it, or
// until `timeout`. The answer state is shared with the callback, so an answer that
// arrives after the wait has ended touches nothing that is gone.
template <typename Result, typename Start>
Result wait_for(Start start, Result on_timeout, std::chrono::milliseconds timeout)
{
    struct Waiting {
        std::optional<Result> answer;
        QEventLoop* loop = nullptr;
    };
    auto waiting = std::make_shared<Waiting>();
    start([waiting](Result result) {
        waiting->answer = std::move(result);
        if (waiting->loop)
            waiting->loop->quit();
    });
    if (!waiting->answer) {
        QEventLoop loop;
        waiting->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting->loop = nullptr;
    }
    if (!waiting->answer)
        return on_timeout;
    return std::move(*waiting->answer);
}

} // namespace

PasswordStore::PasswordStore(QObject* parent) : QObject(parent) {}

void PasswordStore::read(const std::string& name, std::function<void(Lookup)> done)
{
    auto* job = new_job<QKeychain::ReadPasswordJob>(name);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        auto* read_job = static_cast<QKeychain::ReadPasswordJob*>(finished);
        Lookup lookup;
        lookup.status = status_of(read_job->error());
        if (lookup.status == Status::ok)
            lookup.password = read_job->textData().toStdString();
        done(std::move(lookup));
    });
    job->start();
}

void PasswordStore::write(const std::string& name, const std::string& password, std::function<void(Status)> done)
{
    auto* job = new_job<QKeychain::WritePasswordJob>(name);
    job->setTextData(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        const Status status = status_of(finished->error());
        done(status == Status::not_found ? Status::unavailable : status);
    });
    job->start();
}

void PasswordStore::remove(const std::string& name, std::function<void(Status)> done)
{
    auto* job = new_job<QKeychain::DeletePasswordJob>(name);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        const Status status = status_of(finished->error());
        done(status == Status::not_found ? Status::ok : status);
    });
    job->start();
}

PasswordStore::Lookup PasswordStore::read_now(const std::string& name, std::chrono::milliseconds timeout)
{
    return wait_for<Lookup>([&](std::function<void(Lookup)> done) { read(name, std::move(done)); }, Lookup{},
                            timeout);
}

PasswordStore::Status PasswordStore::write_now(const std::string& name, const std::string& password,
                                               std::chrono::milliseconds timeout)
{
    return wait_for<Status>([&](std::function<void(Status)> done) { write(name, password, std::move(done)); },
                            Status::unavailable, timeout);
}

PasswordStore::Status PasswordStore::remove_now(const std::string& name, std::chrono::milliseconds timeout)
{
    return wait_for<Status>([&](std::function<void(Status)> done) { remove(name, std::move(done)); },
                            Status::unavailable, timeout);
}

std::optional<ConnectionInfo> with_stored_password(ConnectionInfo info, PasswordStore& passwords)
{
    const bool sftp = qvl::protocol_of(info) == qvl::RemoteProtocol::sftp;
    // Keys only: nothing to ask for, and the secret store is not consulted.
    if (info.keys_only && sftp) {
        info.password = std::string();
        return info;
    }
    PasswordStore::Lookup stored = passwords.read_now(connection_name(info));
    if (stored.status == PasswordStore::Status::ok) {
        info.password = std::move(stored.password);
        return info;
    }
    // An SFTP connection saved without a password logs in with keys only.
    if (stored.status == PasswordStore::Status::not_found && sftp) {
        info.password = std::string();
        return info;
    }
    return std::nullopt;
}

} // namespace qvl::ui
