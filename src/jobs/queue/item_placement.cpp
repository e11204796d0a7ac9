#include "jobs/queue/item_placement.h"

#include "core/platform/platform.h"
#include "core/platform/temp_name.h"
#include "jobs/conflict_resolution.h"
#include "jobs/entry_names.h"

#include <algorithm>

namespace qvl::queue {
namespace {

bool older(const SideEntry& target, const SideEntry& source)
{
    constexpr std::int64_t second = 1'000'000'000;
    return target.modified_ns && source.modified_ns && *target.modified_ns / second < *source.modified_ns / second;
}

std::uint64_t bytes(std::int64_t size)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

} // namespace

std::string partial_path(const std::string& target)
{
    return platform::join_path(platform::folder_of(target), resumable_partial_name(platform::final_component(target)));
}

Placement place_item(const QueueItem& item, TransferSide& destination, const SideEntry& source,
                     QueueConflicts* conflicts, const std::function<void()>& after_question)
{
    Placement placement;
    placement.target = item.destination;
    const std::string folder = platform::folder_of(item.destination);
    destination.make_folders(folder);

    const auto partial_size = [&](const std::string& partial) -> std::int64_t {
        const SideEntry entry = destination.look_up(partial);
        if (entry.exists && entry.is_dir)
            throw TransferFailure("A folder stands at the partial file's name " + partial);
        return entry.exists ? entry.size : 0;
    };
    placement.partial = partial_path(placement.target);
    placement.partial_size = partial_size(placement.partial);

    const SideEntry target = destination.look_up(placement.target);
    if (!target.exists)
        return placement;
    if (item.replace && !target.is_dir) {
        placement.replace = true;
        placement.may_resume = false;
        return placement;
    }

    jobs::ConflictQuestion question;
    question.source = item.source;
    question.target = item.destination;
    question.target_is_dir = target.is_dir;
    question.source_size = bytes(source.size);
    question.target_size = bytes(target.size);
    question.source_modified_ns = source.modified_ns.value_or(0);
    question.target_modified_ns = target.modified_ns.value_or(0);
    question.partial_bytes = bytes(placement.partial_size);
    const auto taken = [&](const std::string& name) {
        return destination.look_up(platform::join_path(folder, name)).exists;
    };
    question.proposed_name = jobs::free_name(platform::final_component(item.destination), false, taken);
    const jobs::ConflictAnswer answer = conflicts ? conflicts->ask(question) : jobs::ConflictAnswer{};
    if (after_question)
        after_question();

    switch (answer.choice) {
    case jobs::ConflictChoice::overwrite:
        placement.replace = true;
        placement.may_resume = false;
        break;
    case jobs::ConflictChoice::resume:
        placement.replace = true;
        break;
    case jobs::ConflictChoice::overwrite_if_older:
        placement.replace = true;
        placement.may_resume = false;
        placement.skip = !older(target, source);
        break;
    case jobs::ConflictChoice::rename: {
        const std::string name = answer.new_name.empty() ? question.proposed_name : answer.new_name;
        if (!jobs::valid_entry_name(name))
            throw TransferFailure("Not a valid name: " + name);
        placement.target = platform::join_path(folder, name);
        placement.partial = partial_path(placement.target);
        placement.partial_size = partial_size(placement.partial);
        break;
    }
    case jobs::ConflictChoice::skip:
    case jobs::ConflictChoice::cancel: // stops this item only: the rest of the queue goes on
        placement.skip = true;
        break;
    }
    if (placement.replace && target.is_dir)
        throw TransferFailure("A folder stands at " + placement.target);
    return placement;
}

} // namespace qvl::queue
