#include "ui/window/panel_pair.h"

#include "core/config/qvl_config.h"
#include "ui/panel/local_folder_source.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qvl::ui {
namespace {

constexpr const char* sort_columns[] = {"name", "size", "modified", "permissions"};

} // namespace

PanelPair::PanelPair(const PanelHost& host, QVLConfig& config, std::function<void(const std::string&)> show_selection)
    : config_(config)
    , show_selection_(std::move(show_selection))
    , left_(std::make_unique<Panel>(host))
    , right_(std::make_unique<Panel>(host))
{
}

PanelPair::~PanelPair() = default;

QWidget* PanelPair::build(QWidget* parent, FileManager& files)
{
    auto* area = new QWidget(parent);
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5, 5, 5, 5);
    auto* splitter = new QSplitter(Qt::Horizontal, area);
    splitter->setChildrenCollapsible(false);
    area_layout->addWidget(splitter);

    for (Panel* panel : {left_.get(), right_.get()}) {
        const QString title = panel == left_.get() ? QStringLiteral("Local Files") : QStringLiteral("Remote/Local Files");
        splitter->addWidget(panel->build(title, splitter));
        panel->set_source(std::make_unique<LocalFolderSource>(files), title, false);
        wire(*panel, panel == left_.get() ? "left" : "right");
    }
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    activate(*left_);
    return area;
}

void PanelPair::wire(Panel& panel, const char* side)
{
    QObject::connect(&panel, &Panel::activated, &panel, [this, &panel] { activate(panel); });
    QObject::connect(&panel, &Panel::selection_changed, &panel, [this, &panel] {
        if (&panel == active_)
            update_selection_text();
    });

    // The sort order of each panel is kept under panel_sort.{side}: {"column", "descending"}.
    const std::string key = std::string("panel_sort.") + side;
    const SettingsValue stored = config_.get(key, SettingsValue());
    if (stored.is_object()) {
        const SettingsValue column = stored.value("column", SettingsValue("name"));
        for (int index = 0; index < static_cast<int>(std::size(sort_columns)); ++index)
            if (column.is_string() && column.get<std::string>() == sort_columns[index])
                panel.tree()->sortByColumn(index, is_truthy(stored.value("descending", SettingsValue(false)))
                                                      ? Qt::DescendingOrder
                                                      : Qt::AscendingOrder);
    }
    QObject::connect(&panel, &Panel::sort_changed, &panel, [this, key](int column, bool descending) {
        if (column >= 0 && column < static_cast<int>(std::size(sort_columns)))
            config_.set(key, SettingsValue{{"column", sort_columns[column]}, {"descending", descending}});
    });
    panel.set_auto_refresh(auto_refresh());
}

Panel& PanelPair::other() const
{
    return active_ == left_.get() ? *right_ : *left_;
}

Panel& PanelPair::of_tree(const QTreeView* tree) const
{
    return tree == right_->tree() ? *right_ : *left_;
}

void PanelPair::activate(Panel& panel)
{
    if (active_ == &panel)
        return;
    active_ = &panel;
    left_->set_active(&panel == left_.get());
    right_->set_active(&panel == right_.get());
    update_selection_text();
}

void PanelPair::switch_from(Panel& panel)
{
    activate(panel);
    Panel& next = other();
    next.tree()->setFocus(Qt::TabFocusReason);
    activate(next);
}

void PanelPair::apply_listing_settings()
{
    const bool refresh_by_itself = auto_refresh();
    for (Panel* panel : {left_.get(), right_.get()}) {
        panel->set_auto_refresh(refresh_by_itself);
        panel->refresh();
    }
}

void PanelPair::toggle_hidden_files()
{
    config_.set("show_hidden_files", !show_hidden_files());
    apply_listing_settings();
}

bool PanelPair::show_hidden_files() const
{
    return ::show_hidden_files(config_);
}

bool PanelPair::auto_refresh() const
{
    return is_truthy(config_.get("auto_refresh", true));
}

void PanelPair::save_tabs()
{
    SettingsValue both = SettingsValue::object();
    for (const auto& [panel, side] : {std::pair{left_.get(), "left"}, std::pair{right_.get(), "right"}}) {
        SettingsValue tabs = SettingsValue::array();
        for (const PanelTab& tab : panel->tabs()) {
            const int column = std::clamp(tab.sort_column, 0, static_cast<int>(std::size(sort_columns)) - 1);
            tabs.push_back(SettingsValue{{"path", tab.path}, {"server", tab.server}, {"column", sort_columns[column]},
                                         {"descending", tab.descending}});
        }
        both[side] = SettingsValue{{"current", panel->current_tab()}, {"tabs", tabs}};
    }
    config_.set("panel_tabs", std::move(both)); // one write for both sides
}

void PanelPair::restore_tabs()
{
    for (const auto& [panel, side] : {std::pair{left_.get(), "left"}, std::pair{right_.get(), "right"}}) {
        const SettingsValue stored = config_.get(std::string("panel_tabs.") + side, SettingsValue());
        if (!stored.is_object() || !stored.value("tabs", SettingsValue()).is_array())
            continue;
        std::vector<PanelTab> tabs;
        for (const SettingsValue& entry : stored["tabs"]) {
            if (!entry.is_object() || !entry.value("path", SettingsValue()).is_string())
                continue;
            PanelTab tab;
            tab.path = entry["path"].get<std::string>();
            if (const SettingsValue server = entry.value("server", SettingsValue()); server.is_string())
                tab.server = server.get<std::string>();
            const SettingsValue column = entry.value("column", SettingsValue("name"));
            for (int index = 0; index < static_cast<int>(std::size(sort_columns)); ++index)
                if (column.is_string() && column.get<std::string>() == sort_columns[index])
                    tab.sort_column = index;
            tab.descending = is_truthy(entry.value("descending", SettingsValue(false)));
            tabs.push_back(std::move(tab));
        }
        // One tab is what the panel has anyway: its folder is last_directories'.
        if (tabs.size() < 2)
            continue;
        const SettingsValue current = stored.value("current", SettingsValue(0));
        panel->restore_tabs(std::move(tabs), current.is_number_integer() ? current.get<int>() : 0);
    }
}

void PanelPair::update_selection_text()
{
    show_selection_(active_ ? active_->selection_summary() : std::string());
}

} // namespace qvl::ui
