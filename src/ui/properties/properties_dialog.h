#pragma once
// PropertiesDialog: File ▸ Properties of a panel's selection: name, location, type,
// size (a folder's counted as a job), times, owner and group, a link's target, and the
// permissions as a grid of boxes kept in step with their octal value. Apply changes
// them as a job, through the folder's whole tree when asked; on a server through a
// connection of the job's own.

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/local_date_time.h"
#include "core/remote/connection_info.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace qvl::jobs {
class Job;
class JobRunner;
class PermissionsJob;
class RemotePermissionsProbe;
class TreeCountJob;
} // namespace qvl::jobs

namespace qvl::ui {

class UserPrompts;

// One entry of the selection. Remote entries carry what their folder's listing said.
struct PropertiesEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;                  // remote
    std::optional<LocalDateTime> modified;   // remote
    std::string permissions;                 // remote: "drwxr-xr-x", as listed
};

struct PropertiesTarget {
    std::vector<PropertiesEntry> entries;
    std::string location;                    // the folder as the panel shows it
    std::optional<ConnectionInfo> server;    // with its password; none for local entries
    std::function<UserPrompts&()> prompts;
    // After a change was applied: the panel lists its folder again.
    std::function<void()> changed;
};

class PropertiesDialog : public QDialog {
    Q_OBJECT
public:
    PropertiesDialog(PropertiesTarget target, QWidget* parent);
    ~PropertiesDialog() override;

    // The octal field's text for a mode: three digits, four with set-id or sticky bits.
    static QString octal_text(std::uint32_t mode);

    // The boxes, [who][what]: who 0 owner, 1 group, 2 others; what 0 read, 1 write,
    // 2 execute.
    QCheckBox* box(int who, int what) const { return boxes_[static_cast<std::size_t>(who * 3 + what)]; }
    QLineEdit* octal_field() const { return octal_; }
    QCheckBox* recursive_box() const { return recursive_; }
    QLabel* permissions_note() const { return note_; }
    QDialogButtonBox* buttons() const { return buttons_; }
    // True from Apply or OK until the change has been applied and reported.
    bool applying() const;

Q_SIGNALS:
    // Once a change has been applied, whatever its outcome.
    void applied();

private:
    void build();
    void fill_local();
    void fill_remote();
    void start_size_count(std::vector<std::string> folders, std::uint64_t file_bytes, std::uint64_t files);
    void poll_jobs();
    void start_probe();
    void set_read_only(const QString& reason);

    void boxes_changed();
    void octal_edited(const QString& text);
    void show_mode(bool keep_octal = false);
    // Starts the change; `close_after` for OK.
    void apply(bool close_after);
    void apply_finished(bool close_after);
    QLabel* add_field(const QString& label, const QString& object_name, const QString& text);

    PropertiesTarget target_;
    std::array<QCheckBox*, 9> boxes_{};
    QLineEdit* octal_ = nullptr;
    QCheckBox* recursive_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* size_ = nullptr;
    QComboBox* owner_ = nullptr;
    QComboBox* group_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QFormLayout* form_ = nullptr;

    // The mode as the boxes show it: bits in neither mask differ between entries and
    // stay as each has them.
    std::uint32_t set_bits_ = 0;
    std::uint32_t clear_bits_ = 0;
    std::uint32_t initial_set_ = 0;
    std::uint32_t initial_clear_ = 0;
    QString initial_owner_;
    QString initial_group_;
    bool updating_ = false;
    bool read_only_ = false;

    QTimer poll_;
    std::shared_ptr<jobs::TreeCountJob> count_;
    std::unique_ptr<jobs::JobRunner> count_runner_;
    std::uint64_t counted_file_bytes_ = 0; // files of the selection itself
    std::uint64_t counted_files_ = 0;
    std::shared_ptr<jobs::RemotePermissionsProbe> probe_;
    std::unique_ptr<jobs::JobRunner> probe_runner_;
    std::shared_ptr<jobs::PermissionsJob> apply_job_;
};

} // namespace qvl::ui
