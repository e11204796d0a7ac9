#pragma once
// LocalDestination: a folder on this machine as the place a copy, a move or a download
// puts its entries, through the platform layer.

#include <cstdint>
#include <string>

#include "core/platform/platform.h"
#include "jobs/placement.h"

namespace qvl::jobs {

class LocalDestination final : public Destination {
public:
    // Folders are made with `folder_mode` (before the umask).
    LocalDestination(std::string folder, std::uint32_t folder_mode);

    std::optional<ExistingEntry> look_up(const std::string& name) override;
    bool taken(const std::string& name) override;
    StepResult make_folder(const std::string& name) override;
    StepResult install(const std::string& temp, const std::string& name, bool replace) override;
    void discard(const std::string& temp) override;

    // A new file on its way to `name`, unnamed until install_file(); invalid on failure,
    // which `problem` then describes.
    platform::PendingFile create_file(const std::string& name, StepResult& problem);
    StepResult install_file(platform::PendingFile& file, const std::string& name, bool replace);

private:
    std::uint32_t folder_mode_;
};

} // namespace qvl::jobs
