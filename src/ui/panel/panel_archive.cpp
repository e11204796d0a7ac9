// The panel's side of archives shown as folders (ui/archive): swapping in the archive's
// source, going up out of it, and refusing changes inside it.
#include "ui/panel/panel.h"

#include "ui/panel/panel_frame.h"
#include "ui/widgets/path_text.h"
#include "ui/widgets/user_prompts.h"

namespace qvl::ui {

void Panel::show_archive(std::unique_ptr<FolderSource> source, const std::string& location)
{
    close_archive();
    const bool session_controls = source_->server() != nullptr;
    archive_parent_ = Saved{std::move(source_), listed_path_.empty() ? path.get() : listed_path_, frame_->title()};
    archive_location_ = normalize_path(location);
    // The panel keeps its title and, on a server, its connection's controls.
    set_source(std::move(source), archive_parent_->title, session_controls);
    path.set(archive_location_);
    refresh();
}

void Panel::close_archive()
{
    if (!archive_parent_)
        return;
    Saved saved = std::move(*archive_parent_);
    archive_parent_.reset();
    const bool session_controls = saved.source->server() != nullptr;
    set_source(std::move(saved.source), saved.title, session_controls);
    path.set(saved.path);
}

bool Panel::leave_archive_for(const std::string& parent)
{
    if (!archive_parent_)
        return false;
    const std::string normal = normalize_path(parent);
    if (normal.size() > archive_location_.size() && normal.compare(0, archive_location_.size(), archive_location_) == 0
        && (normal[archive_location_.size()] == '/'))
        return false;
    if (normal == archive_location_)
        return false;
    const std::string name(platform::final_component(archive_location_));
    const std::string folder = archive_parent_->path;
    close_archive();
    QPointer<Panel> self(this);
    list_then(folder, [self, name] {
        if (self)
            self->select_name(name);
    });
    return true;
}

bool Panel::refuse_if_read_only(const QString& title)
{
    if (!archive_parent_)
        return false;
    host_.prompts().warning(host_.window(), title, QStringLiteral("The archive is read-only."));
    return true;
}

} // namespace qvl::ui
