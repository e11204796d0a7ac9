#pragma once
// RemoteDestination: a folder on a server as the place an upload puts its entries. It
// knows the folder's entries from one listing, kept up to date as entries are made,
// so a conflict costs no round trip.

#include <cstdint>
#include <map>
#include <string>

#include "core/connection/remote_connection.h"
#include "jobs/placement.h"

namespace qvl::jobs {

class RemoteDestination final : public Destination {
public:
    RemoteDestination(RemoteConnection& remote, std::string folder);

    // Lists the folder for the look-ups; a failure says why. A folder this job has just
    // made needs no listing: it starts empty.
    StepResult read_entries();

    std::optional<ExistingEntry> look_up(const std::string& name) override;
    bool taken(const std::string& name) override;
    StepResult make_folder(const std::string& name) override;
    StepResult install(const std::string& temp, const std::string& name, bool replace) override;
    void discard(const std::string& temp) override;

    // Sends the local file `local` to the temporary `temp` in this folder.
    StepResult upload(const std::string& local, const std::string& temp, const TransferProgress& progress);
    // Checks that the server holds as many bytes at `temp` as `local` has now, which
    // `size` then gives.
    StepResult check_upload(const std::string& local, const std::string& temp, std::uint64_t& size);
    // Records that a file of `size` bytes now stands at `name`.
    void add_file(const std::string& name, std::uint64_t size);

private:
    RemoteConnection& remote_;
    std::map<std::string, ExistingEntry> entries_;
};

} // namespace qvl::jobs
