#include "ui/remote/remote_support.h"

#include "core/connection/remote_connection.h"

#include <utility>

namespace qvl::ui {

namespace {
std::function<bool()>& pending_probe()
{
    static std::function<bool()> probe;
    return probe;
}
} // namespace

void defer_remote_support_probe(std::function<bool()> probe)
{
    pending_probe() = std::move(probe);
}

bool remote_support_pending()
{
    return static_cast<bool>(pending_probe());
}

bool settle_remote_support()
{
    // Taken out before it runs, so it runs once even if it is asked for again meanwhile.
    if (std::function<bool()> probe = std::exchange(pending_probe(), {}))
        REMOTE_SUPPORT = probe();
    return REMOTE_SUPPORT;
}

} // namespace qvl::ui
