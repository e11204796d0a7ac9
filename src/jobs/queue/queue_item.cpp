#include "jobs/queue/queue_item.h"

#include <array>
#include <utility>

namespace qvl::queue {
namespace {

constexpr std::array<std::pair<QueueState, std::string_view>, 6> state_names{{
    {QueueState::queued, "queued"},
    {QueueState::running, "running"},
    {QueueState::paused, "paused"},
    {QueueState::failed, "failed"},
    {QueueState::done, "done"},
    {QueueState::verified, "verified"},
}};

} // namespace

std::string_view state_name(QueueState state)
{
    for (const auto& [value, name] : state_names) {
        if (value == state)
            return name;
    }
    return "queued";
}

std::optional<QueueState> state_from_name(std::string_view name)
{
    for (const auto& [value, known] : state_names) {
        if (known == name)
            return value;
    }
    return std::nullopt;
}

std::string_view direction_name(TransferDirection direction)
{
    return direction == TransferDirection::upload ? "upload" : "download";
}

std::optional<TransferDirection> direction_from_name(std::string_view name)
{
    if (name == "upload")
        return TransferDirection::upload;
    if (name == "download")
        return TransferDirection::download;
    return std::nullopt;
}

bool is_unfinished(QueueState state)
{
    return state == QueueState::queued || state == QueueState::running || state == QueueState::paused;
}

} // namespace qvl::queue
