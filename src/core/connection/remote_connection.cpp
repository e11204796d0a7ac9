/*
 * Runs one FTP or SFTP session on behalf of a caller and turns whatever goes wrong in it into a
 * returned failure. Openings go through opening_session(), which has open_session() build a
 * session from info_ and the values the setters stored. Work on an open session is handed as a
 * lambda to attempt(), which checks the state first, then runs it on connection_. Both wrappers
 * leave the outcome in last_error_ and connection_lost_, while exceptions serve as the error path
 * inside them. Uploads and replacing renames consist of several session steps and undo the earlier
 * ones when a later one fails. abort_ is shared with the session, so another thread can cut a call
 * short; it stays in force until resume() or disconnect().
 */
#include "core/connection/remote_connection.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/remote/certificate_store.h"
#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "core/remote/remote_entry_path.h"
#include "core/remote/remote_error.h"
#include "core/platform/unique_fd.h"

// While this is false, opening_session() refuses every opening, so no session can come into being.
bool REMOTE_SUPPORT = false;

namespace qvl {

namespace {
// Guards default_passphrase, which one thread may replace while another copies it.
std::mutex default_passphrase_mutex;
PassphraseQuestion default_passphrase;
} // namespace

void set_default_passphrase_question(PassphraseQuestion question)
{
    const std::lock_guard lock(default_passphrase_mutex);
    default_passphrase = std::move(question);
}

PassphraseQuestion default_passphrase_question()
{
    const std::lock_guard lock(default_passphrase_mutex);
    // The copy is made before the lock is released and is called without it, so a question that
    // waits for the user holds up nobody else here. A copy handed out earlier outlives a later
    // change of the default.
    return default_passphrase;
}

} // namespace qvl

namespace {

// Gives the complete upload `written` its name `target`; an entry already there is kept.
void install_upload(RemoteSession& session, const std::string& written, const std::string& target)
{
    try {
        session.rename(written, target);
    } catch (const std::runtime_error& refused) {
        // SFTP version 3 gives no reason for a refused rename: say the likely one.
        bool exists = false;
        // The lookup needs a working session and only improves the message. If it fails, `exists`
        // stays false and the rename's own failure is reported below.
        if (!session.broken()) {
            try {
                exists = session.stat(target).exists;
            } catch (const std::runtime_error&) {
                // The rename's own failure says more.
            }
        }
        if (exists)
            throw std::runtime_error("cannot upload to " + target + ": it already exists");
        // The temporary name is of no interest to the reader.
        const std::string rename_prefix = "cannot rename " + written + " to " + target + ": ";
        // Swaps the session's wording for one that names only the target: "cannot rename /d/tmp to
        // /d/f: Failure" becomes "cannot upload to /d/f: Failure". This relies on the session
        // using exactly the prefix built above; any other text is passed on unchanged.
        const std::string_view reason(refused.what());
        if (reason.starts_with(rename_prefix))
            throw std::runtime_error("cannot upload to " + target + ": " + std::string(reason.substr(rename_prefix.size())));
        throw;
    }
}

// Tells an absent field from an empty one: an empty string passes here, which is why
// open_session() checks the host for emptiness separately. The reference returned is to the
// caller's own field and lives only as long as that does.
const std::string& required(const std::optional<std::string>& field, const char* what)
{
    if (!field)
        throw std::runtime_error(std::string("no ") + what + " given");
    return *field;
}

} // namespace

// The initialisers depend on one another: type_ reads info_ and protocol_ reads type_. Members are
// initialised in the order the class declares them, so that order must stay info_, type_,
// protocol_.
RemoteConnection::RemoteConnection(ConnectionInfo connection_info)
    : info_(std::move(connection_info))
    , type_(info_.type.value_or("ftp"))
    , protocol_(qvl::protocol_from_type(type_))
{
}

RemoteConnection::~RemoteConnection() = default;

RemoteResult<void> RemoteConnection::open()
{
    return opening_session([this] {
        // The new session is complete before the old one is touched. If this throws, connection_
        // and connected_ keep their earlier values and an open session remains usable.
        auto session = open_session();
        // A reconnect replaces the earlier session, which ends politely.
        if (connection_)
            connection_->close();
        connection_ = std::move(session);
        connected_ = true;
    });
}

RemoteResult<void> RemoteConnection::check_certificate()
{
    // Without remote support the call goes on to opening_session(), which reports the missing
    // support whatever the protocol.
    if (REMOTE_SUPPORT && protocol_ != qvl::RemoteProtocol::ftps)
        return {};
    // The session lives only in this expression and never reaches connection_, so an open one is
    // not disturbed.
    return opening_session([this] { open_session(true)->close(); });
}

template <typename Opening>
RemoteResult<void> RemoteConnection::opening_session(Opening&& opening)
{
    if (!REMOTE_SUPPORT)
        return quiet_failure("remote connections are not supported", false);
    // An abort made before this call still counts. Opening does not clear it; only resume() and
    // disconnect() do.
    if (abort_->aborted())
        return quiet_failure("cancelled", false);
    // Declared outside the try so that both handlers only note the text. The abort check after
    // them then decides in one place whether it is a cancel or a failure to print.
    std::string description;
    try {
        opening();
        succeeded();
        return {};
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "unknown failure";
    }
    // Ended on purpose from another thread: no failure to report.
    if (abort_->aborted())
        return quiet_failure("cancelled", false);
    auto failure = failed("Connection error", std::move(description));
    // The session that failed to open was never this object's: the one it has stays as it is.
    failure.error.connection_lost = connection_lost_ = false;
    return failure;
}

bool RemoteConnection::connect()
{
    return open().has_value();
}

void RemoteConnection::succeeded()
{
    last_error_.clear();
    connection_lost_ = false;
}

// Every recorded failure passes through here, so last_error(), connection_lost() and the returned
// result agree. The text is copied into last_error_ before it is moved into the result; the other
// order would store a moved-from string.
qvl::Failure<RemoteError> RemoteConnection::quiet_failure(std::string description, bool connection_lost)
{
    last_error_ = description;
    connection_lost_ = connection_lost;
    return qvl::failure(RemoteError{std::move(description), connection_lost});
}

qvl::Failure<RemoteError> RemoteConnection::failed(const char* prefix, std::string description)
{
    qvl::print_diagnostic(std::string(prefix) + ": ", description);
    // The loss is judged by the session's own state: a refused request on a healthy session gives
    // false, and so does having no session.
    return quiet_failure(std::move(description), connection_ && connection_->broken());
}

// Success is recorded only after `operation` has returned, and no exception it throws leaves this
// function. Operations can therefore throw freely to report an error, including after their own
// clean-up.
template <typename Operation>
auto RemoteConnection::attempt(const char* prefix, Operation&& operation)
    -> RemoteResult<std::invoke_result_t<Operation, RemoteSession&>>
{
    using Value = std::invoke_result_t<Operation, RemoteSession&>;
    if (!connected_ || !connection_)
        return quiet_failure("not connected", false);
    // Aborted before it began: the abort's shut-down has already cut the session.
    if (abort_->aborted())
        return quiet_failure("cancelled", true);
    std::string description;
    try {
        // A void result cannot be held in a variable, so those operations need a branch of their
        // own.
        if constexpr (std::is_void_v<Value>) {
            operation(*connection_);
            succeeded();
            return {};
        } else {
            Value value = operation(*connection_);
            succeeded();
            return value;
        }
    } catch (const qvl::TransferCancelled&) {
        // A cancelled transfer need not cost the connection, so the session is asked whether it
        // survived. An abort, by contrast, is reported below as a lost connection without asking.
        return quiet_failure("cancelled", connection_->broken());
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "unknown failure";
    }
    // Ended on purpose from another thread: no failure to report.
    if (abort_->aborted())
        return quiet_failure("cancelled", true);
    return failed(prefix, std::move(description));
}

// Builds a new session from the stored settings and changes no member; what to do with it is left
// to the caller. It throws on bad input, so it has to run inside opening_session(), which turns
// that into a result.
std::unique_ptr<RemoteSession> RemoteConnection::open_session(bool certificate_only) const
{
    if (!protocol_)
        throw std::runtime_error("unsupported connection type \"" + type_ + "\"");
    qvl::RemoteSessionSettings settings;
    settings.protocol = *protocol_;
    settings.host = required(info_.host, "host");
    settings.username = required(info_.username, "user name");
    if (settings.host.empty())
        throw std::runtime_error("no host given");
    // Only a port that was given is checked: 1 and 65535 pass, 0 and 65536 are refused, and an
    // absent one is passed on as absent.
    if (info_.port && (*info_.port < 1 || *info_.port > 65535))
        throw std::runtime_error("port " + std::to_string(*info_.port) + " is out of range");
    // SFTP: no password means keys only; no port means 22 or the one ~/.ssh/config gives.
    settings.port = info_.port;
    settings.password = info_.password;
    settings.key_file = info_.key_file.value_or("");
    settings.known_hosts_file = known_hosts_file();
    settings.known_certificates_file =
        known_certificates_file_.empty() ? qvl::default_certificate_store_path() : known_certificates_file_;
    settings.host_key_question = host_key_question_;
    // The connection's own question goes before the process-wide one. The default is fetched at
    // each opening, so one set after this object was built still counts.
    settings.passphrase_question = passphrase_question_ ? passphrase_question_ : qvl::default_passphrase_question();
    // Session and connection share this one object, which is how abort() reaches a session that is
    // busy on another thread.
    settings.abort = abort_;
    settings.list_links_exactly = list_links_exactly_;
    settings.list_hidden_entries = list_hidden_entries_;
    settings.timeouts = qvl::remote_timeouts();
    settings.certificate_only = certificate_only;
    return qvl::open_remote_session(settings);
}

// Ends the session if there is one; last_error() and connection_lost() keep what the last call
// left there.
void RemoteConnection::disconnect()
{
    if (connection_) {
        connection_->close();
        connection_.reset();
        connected_ = false;
    }
    // Done even when no session was open, since an abort left standing would make the next open()
    // fail as "cancelled". It comes after close(), so the closing still runs with the abort in
    // force.
    abort_->reset();
}

RemoteResult<std::vector<FileInfo>> RemoteConnection::list(const std::string& path)
{
    return attempt("Error listing remote directory", [&](RemoteSession& session) { return session.list(path); });
}

std::vector<FileInfo> RemoteConnection::list_directory(const std::string& path)
{
    // A failure and an empty folder look the same here; last_error() tells them apart.
    return list(path).value_or(std::vector<FileInfo>{});
}

qvl::Listing<FileInfo> RemoteConnection::listing(const std::string& path)
{
    auto entries = list(path);
    // The error has to be handled before value() is taken, and it keeps its connection_lost mark
    // so that the panel's listing can show it.
    if (!entries)
        return qvl::failed_listing<FileInfo>(entries.error().description, entries.error().connection_lost);
    return qvl::ordered_listing(std::move(entries).value());
}

RemoteResult<std::string> RemoteConnection::folder_identity(const std::string& path)
{
    return attempt("Error reading remote folder", [&](RemoteSession& session) { return session.folder_identity(path); });
}

bool RemoteConnection::listings_may_hide_entries() const
{
    // Asks the session directly instead of through attempt(), so last_error() is left alone.
    // Without a session the answer is false.
    return connection_ && connection_->listings_may_hide_entries();
}

RemoteResult<std::string> RemoteConnection::home_directory()
{
    return attempt("Error finding remote home directory",
                   [&](RemoteSession& session) { return session.home_directory(); });
}

RemoteResult<RemoteEntryStatus> RemoteConnection::stat(const std::string& path)
{
    return attempt("Error reading remote entry", [&](RemoteSession& session) { return session.stat(path); });
}

RemoteResult<void> RemoteConnection::download(const std::string& remote_path, const std::string& local_path,
                                              const TransferProgress& progress)
{
    return attempt("Error downloading remote file", [&](RemoteSession& session) {
        // A std::string may hold a NUL, but c_str() ends at it for the system call: "a\0b" would
        // create a file named "a".
        if (local_path.empty() || local_path.find('\0') != std::string::npos)
            throw std::runtime_error("invalid local path");
        // O_EXCL: never write into something that is already there, link or file.
        qvl::platform::UniqueFd file(
            ::open(local_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (!file)
            throw std::runtime_error("cannot create " + local_path + ": " + qvl::errno_text(errno));
        // The try begins only once this call has created the file. A path that already existed
        // fails above and is therefore never unlinked below.
        try {
            session.download(remote_path, file.get(), progress);
            // Close reports delayed write errors (full disk on some file systems).
            if (::close(file.release()) != 0)
                throw std::runtime_error("cannot write " + local_path + ": " + qvl::errno_text(errno));
        } catch (...) {
            // Closes the descriptor if the transfer failed before release(). After release() the
            // object owns nothing, so the descriptor is not closed twice.
            file.reset();
            ::unlink(local_path.c_str());
            throw;
        }
    });
}

RemoteResult<void> RemoteConnection::upload(const std::string& local_path, const std::string& remote_path,
                                            const TransferProgress& progress)
{
    return attempt("Error uploading remote file", [&](RemoteSession& session) {
        if (local_path.find('\0') != std::string::npos)
            throw std::runtime_error("invalid local path");
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file
        // check below then refuses it.
        qvl::platform::UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        // Checks the opened descriptor rather than the path, so the size and type belong to the
        // very file that is sent, even if the path is renamed meanwhile.
        if (!file || ::fstat(file.get(), &st) != 0)
            throw std::runtime_error("cannot read " + local_path + ": " + qvl::errno_text(errno));
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error("cannot upload " + local_path + ": it is not a regular file");
        // SFTP writes under a temporary name beside the target, which gets the target's
        // name once whole: a connection that drops midway can take nothing away, and
        // leaves only the hidden partial file. The rename refuses an existing target,
        // as the exclusive create did. A target that is itself a temporary name is
        // written in place: its caller gives it its name, and takes it away after a
        // drop. FTP writes in place: a broken FTP connection is opened again by the
        // removal below.
        const bool staged = protocol_ == qvl::RemoteProtocol::sftp
            && !qvl::is_temporary_name(qvl::remote_name_of(remote_path));
        // Puts the temporary name in the target's own folder: a parent "/a" gives "/a/" plus the
        // name, "/" is used as it is to avoid a double slash, and an empty one gives the bare
        // name.
        const std::string parent = qvl::remote_folder_of(remote_path);
        const std::string written = staged ? (parent.empty() ? std::string() : parent == "/" ? parent : parent + "/")
                + qvl::partial_name(qvl::remote_name_of(remote_path))
                                           : remote_path;
        try {
            // The mode sent keeps only the read, write and execute bits: 04755 goes out as 0755.
            // The size is the one found at opening.
            session.upload(file.get(), static_cast<std::uint64_t>(st.st_size), st.st_mode & 0777, written, progress);
            if (staged)
                install_upload(session, written, remote_path);
        } catch (...) {
            // Take the partial file away. A broken SSH connection cannot carry the request.
            if (!staged || !session.broken()) {
                try {
                    session.remove_file(written);
                } catch (...) {
                    // Never made, or the server is gone: nothing more can be done.
                }
            }
            // Rethrows the transfer's or the rename's own error, whatever became of the removal,
            // for attempt() to report.
            throw;
        }
    });
}

RemoteResult<std::uint64_t> RemoteConnection::download_from(const std::string& remote_path, int local_fd,
                                                           std::uint64_t offset, const TransferProgress& progress)
{
    // Nothing is opened, closed or removed around the session's call; `local_fd` and the part
    // already written remain the caller's concern.
    return attempt("Error downloading remote file", [&](RemoteSession& session) {
        return session.download_from(remote_path, local_fd, offset, progress);
    });
}

RemoteResult<void> RemoteConnection::upload_from(int local_fd, std::uint64_t size, std::uint64_t offset,
                                                 const std::string& remote_path, const TransferProgress& progress)
{
    return attempt("Error uploading remote file", [&](RemoteSession& session) {
        session.upload_from(local_fd, size, offset, remote_path, progress);
    });
}

RemoteResult<std::string> RemoteConnection::read_range(const std::string& remote_path, ByteRange range)
{
    return attempt("Error reading remote file",
                   [&](RemoteSession& session) { return session.read_range(remote_path, range); });
}

std::vector<std::string> RemoteConnection::digest_algorithms()
{
    // Like listings_may_hide_entries(), this bypasses attempt() and so changes neither
    // last_error() nor connection_lost().
    return connected_ && connection_ ? connection_->digest_algorithms() : std::vector<std::string>{};
}

RemoteResult<std::optional<RemoteDigest>> RemoteConnection::digest(const std::string& remote_path,
                                                                   const std::string& algorithm,
                                                                   std::optional<ByteRange> range)
{
    return attempt("Error hashing remote file",
                   [&](RemoteSession& session) { return session.digest(remote_path, algorithm, range); });
}

RemoteResult<void> RemoteConnection::make_directory(const std::string& path)
{
    return attempt("Error creating remote directory",
                   [&](RemoteSession& session) { session.make_directory(path); });
}

RemoteResult<void> RemoteConnection::remove_file(const std::string& path)
{
    return attempt("Error removing remote file", [&](RemoteSession& session) { session.remove_file(path); });
}

RemoteResult<void> RemoteConnection::set_permissions(const std::string& path, unsigned mode)
{
    return attempt("Error changing remote permissions",
                   [&](RemoteSession& session) { session.set_permissions(path, mode); });
}

RemoteResult<std::optional<std::string>> RemoteConnection::permissions_refusal()
{
    return attempt("Error asking the server about permissions",
                   [&](RemoteSession& session) { return session.permissions_refusal(); });
}

RemoteResult<void> RemoteConnection::remove_directory(const std::string& path)
{
    return attempt("Error removing remote directory",
                   [&](RemoteSession& session) { session.remove_directory(path); });
}

RemoteResult<void> RemoteConnection::rename(const std::string& from, const std::string& to, bool replace)
{
    return attempt("Error renaming remote entry", [&](RemoteSession& session) {
        const std::string what = "cannot rename " + from + " to " + to;
        // SFTP servers refuse by themselves to rename onto an existing entry.
        if (!replace && protocol_ == qvl::RemoteProtocol::sftp) {
            session.rename(from, to);
            return;
        }
        // Reached for FTP, and for SFTP when replacing. The lookup splits the cases: a free name
        // takes a plain rename, and an existing entry goes through the checks below.
        const RemoteEntryStatus target = session.stat(to);
        if (!target.exists) {
            session.rename(from, to);
            return;
        }
        if (!replace)
            throw std::runtime_error(what + ": " + to + " already exists");
        // Only files are replaced. The set-aside entry is removed with remove_file() at the end,
        // which is meant for files.
        if (target.is_dir)
            throw std::runtime_error(what + ": " + to + " is a folder");
        // FTP servers mostly replace in one step; where one refuses, or for SFTP, whose
        // version 3 never replaces, the old file steps aside until the new one has its name.
        if (protocol_ != qvl::RemoteProtocol::sftp) {
            try {
                session.rename(from, to);
                return;
            } catch (const std::runtime_error&) {
                // On a broken session the steps below could not run either. On a working one the
                // refusal is dropped and the set-aside way is tried.
                if (session.broken())
                    throw;
            }
        }
        const std::string parent = qvl::remote_folder_of(to);
        const std::string aside = (parent.empty() ? std::string() : parent == "/" ? parent : parent + "/")
            + qvl::set_aside_name(qvl::remote_name_of(to));
        // From here until the next rename succeeds, `to` names nothing. With `to` as "/d/f", the
        // old file waits in "/d" under its set-aside name. If this step fails, nothing has changed
        // yet.
        session.rename(to, aside);
        try {
            session.rename(from, to);
        } catch (...) {
            try {
                // Gives the old file its name back, after which the failure of the new file's
                // rename is rethrown. If this fails as well, the message must name `aside`, as the
                // old content is found only there.
                session.rename(aside, to);
            } catch (...) {
                throw std::runtime_error(what + ": the rename failed, and the old file could not get its name back from "
                                         + aside);
            }
            throw;
        }
        try {
            session.remove_file(aside);
        } catch (const std::runtime_error& error) {
            // Reported as a failure although `to` already names the new file and `from` is gone,
            // so a caller cannot simply repeat the rename. The text says which file is left over.
            throw std::runtime_error("renamed " + from + " to " + to + ", but the replaced file stays as " + aside
                                     + ": " + error.what());
        }
    });
}

void RemoteConnection::set_host_key_question(HostKeyQuestion question)
{
    // Only stored here. open_session() copies it into the settings, so a change takes effect at
    // the next opening; the other setters work the same way.
    host_key_question_ = std::move(question);
}

void RemoteConnection::set_passphrase_question(PassphraseQuestion question)
{
    passphrase_question_ = std::move(question);
}

void RemoteConnection::set_known_certificates_file(std::string path)
{
    known_certificates_file_ = std::move(path);
}

void RemoteConnection::abort() noexcept
{
    // Touches nothing but the shared abort object, whose pointer never changes after construction.
    // That keeps it apart from the members the working thread reads and writes without a lock.
    abort_->abort();
}

void RemoteConnection::resume() noexcept
{
    // Lifts the abort only. connection_ is kept as it is, even if the abort has cut its sockets.
    abort_->reset();
}

void RemoteConnection::set_known_hosts_file(std::string path)
{
    known_hosts_file_ = std::move(path);
}

std::string RemoteConnection::known_hosts_file() const
{
    if (!known_hosts_file_.empty())
        return known_hosts_file_;
    const std::string home = qvl::platform::home_directory();
    // Without a home directory the path stays empty, rather than becoming "/.ssh/known_hosts" at
    // the root of the file system.
    return home.empty() ? std::string() : home + "/.ssh/known_hosts";
}
