/*
 * Shows the details of one or several entries and changes their permissions, owner and group
 * through a job. The permissions live in two masks, set_bits_ and clear_bits_; a bit in neither
 * differs between the entries or is unknown, and is left alone. The constructor builds the
 * widgets, fills them from the disk or from the server's listing, and keeps the starting values.
 * Edits of the boxes or the octal field go into the masks, and show_mode brings the widgets in
 * line. A timer collects the background folder count and server probe, and apply compares with the
 * starting values before it starts a job.
 */
#include "ui/properties/properties_dialog.h"

#include "core/platform/platform.h"
#include "jobs/permissions/permissions_job.h"
#include "jobs/tree_count_job.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {
namespace {

// The nine bits that have a box. all_bits is the wider mask that the octal field and the two
// permission masks work with.
constexpr std::uint32_t box_bits = 0777;
constexpr std::uint32_t all_bits = jobs::permission_bits;

// The bit of box [who][what].
std::uint32_t bit_of(int who, int what)
{
    // Starts at the owner's read bit and moves right by three for each class and one for each
    // right: group write is 0400 >> (1 * 3 + 1) = 020.
    return 0400u >> (who * 3 + what);
}

QString time_text(const LocalDateTime& time)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                             time.minute, time.second);
}

QString local_time_text(std::int64_t seconds, std::uint32_t nanoseconds)
{
    LocalDateTime time;
    // A time that cannot be converted is shown as unknown, not as a made-up date.
    if (!platform::to_local_time(seconds, nanoseconds, time))
        return u"Unknown"_s;
    return time_text(time);
}

// "alice (1000)" is not needed where a name is known: the name alone; else the number.
QString id_text(std::optional<std::string> name, std::uint32_t id)
{
    return name ? to_display(*name) : QString::number(id);
}

QString count_text(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes)
{
    return u"%1 (%2 files, %3 folders)"_s.arg(size_text(bytes)).arg(QLocale::c().toString(qulonglong(files)))
        .arg(QLocale::c().toString(qulonglong(folders)));
}

// The id a combo's text names: a user or group name, or a number.
template <typename Lookup>
std::optional<std::uint32_t> id_from_text(const QString& text, Lookup&& lookup)
{
    // A number is tried first, so a name made of digits alone is taken as an id, and it is not
    // checked that such an id exists. Text that is no number, or one too large for 32 bits, goes
    // to the lookup, which may find nothing.
    bool number = false;
    const uint value = text.trimmed().toUInt(&number);
    if (number)
        return static_cast<std::uint32_t>(value);
    return lookup(to_native(text.trimmed()));
}

} // namespace

PropertiesDialog::PropertiesDialog(PropertiesTarget target, QWidget* parent)
    : QDialog(parent)
    , target_(std::move(target))
{
    setObjectName(u"properties_dialog"_s);
    // The dialog deletes itself when it is closed, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    const auto& entries = target_.entries;
    setWindowTitle(entries.size() == 1 ? u"Properties of %1"_s.arg(to_display(entries.front().name))
                                       : u"Properties of %1 items"_s.arg(entries.size()));
    // build comes first, as the fill functions add rows to form_ and may lock the boxes it
    // creates. The fill functions settle the masks, which then serve as the starting values and
    // are shown by show_mode.
    build();
    if (target_.server)
        fill_remote();
    else
        fill_local();
    initial_set_ = set_bits_;
    initial_clear_ = clear_bits_;
    show_mode();
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &PropertiesDialog::poll_jobs);
    // The timer is needed just while a job runs; poll_jobs stops it once both are gone.
    if (count_ || probe_)
        poll_.start();
}

PropertiesDialog::~PropertiesDialog()
{
    // The runners cancel their jobs and join before the dialog's widgets go.
    if (count_)
        count_->cancel();
    if (probe_)
        probe_->cancel();
    // Both jobs have been told to stop before the first join, so they wind down side by side and
    // closing waits less.
    count_runner_.reset();
    probe_runner_.reset();
}

QString PropertiesDialog::octal_text(std::uint32_t mode)
{
    // Three digits are enough for the nine boxes, and a fourth appears when a higher bit is set:
    // 0644 gives "644", 01755 gives "1755", and 7 is padded to "007".
    mode &= all_bits;
    return QString::number(mode, 8).rightJustified(mode > box_bits ? 4 : 3, u'0');
}

// The job pointer doubles as the flag: apply fills it and apply_finished empties it.
bool PropertiesDialog::applying() const
{
    return apply_job_ != nullptr;
}

// Returns the value's label so that a caller can replace the text later, as poll_jobs does with
// the size. form_ must exist before the first call.
QLabel* PropertiesDialog::add_field(const QString& label, const QString& object_name, const QString& text)
{
    auto* value = new QLabel(text, this);
    value->setObjectName(object_name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    form_->addRow(label, value);
    return value;
}

void PropertiesDialog::build()
{
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);

    auto* permissions = new QGroupBox(u"Permissions"_s, this);
    // Row 0 of the grid has the headings, rows 1 to 3 the three classes, row 4 the octal field,
    // row 5 the recursive option and row 6 the note.
    auto* grid = new QGridLayout(permissions);
    const std::array<QString, 3> whats = {u"Read"_s, u"Write"_s, u"Execute"_s};
    const std::array<QString, 3> whos = {u"Owner"_s, u"Group"_s, u"Others"_s};
    const std::array<const char*, 3> who_names = {"owner", "group", "others"};
    const std::array<const char*, 3> what_names = {"read", "write", "execute"};
    for (int what = 0; what < 3; ++what)
        grid->addWidget(new QLabel(whats[static_cast<std::size_t>(what)], permissions), 0, what + 1,
                        Qt::AlignCenter);
    for (int who = 0; who < 3; ++who) {
        grid->addWidget(new QLabel(whos[static_cast<std::size_t>(who)], permissions), who + 1, 0);
        for (int what = 0; what < 3; ++what) {
            auto* check = new QCheckBox(permissions);
            check->setObjectName(u"permission_%1_%2"_s.arg(QLatin1String(who_names[static_cast<std::size_t>(who)]),
                                                           QLatin1String(what_names[static_cast<std::size_t>(what)])));
            check->setAccessibleName(whos[static_cast<std::size_t>(who)] + u" "_s
                                     + whats[static_cast<std::size_t>(what)].toLower());
            // The index order must match bit_of, since other code gets back to the class and the
            // right with index / 3 and index % 3: group execute is 1 * 3 + 2 = 5.
            boxes_[static_cast<std::size_t>(who * 3 + what)] = check;
            grid->addWidget(check, who + 1, what + 1, Qt::AlignCenter);
            // This signal also fires when the code sets a box, which is why boxes_changed checks
            // updating_.
            connect(check, &QCheckBox::stateChanged, this, [this] { boxes_changed(); });
        }
    }
    auto* octal_row = new QHBoxLayout;
    octal_row->addWidget(new QLabel(u"Octal:"_s, permissions));
    octal_ = new QLineEdit(permissions);
    octal_->setObjectName(u"octal"_s);
    octal_->setAccessibleName(u"Octal"_s);
    octal_->setMaxLength(4);
    octal_->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-7]{0,4}"_s), octal_));
    octal_->setPlaceholderText(u"differs"_s);
    // textEdited reports typing and not setText, so the text written by show_mode does not come
    // back as an edit.
    connect(octal_, &QLineEdit::textEdited, this, &PropertiesDialog::octal_edited);
    octal_row->addWidget(octal_);
    octal_row->addStretch();
    grid->addLayout(octal_row, 4, 0, 1, 4);
    recursive_ = new QCheckBox(u"Apply to enclosed files and folders"_s, permissions);
    recursive_->setObjectName(u"recursive"_s);
    // The option is offered when at least one selected entry is a folder.
    recursive_->setVisible(std::any_of(target_.entries.begin(), target_.entries.end(),
                                       [](const PropertiesEntry& entry) { return entry.is_dir; }));
    grid->addWidget(recursive_, 5, 0, 1, 4);
    note_ = new QLabel(permissions);
    note_->setObjectName(u"permissions_note"_s);
    note_->setWordWrap(true);
    note_->hide();
    grid->addWidget(note_, 6, 0, 1, 4);
    layout->addWidget(permissions);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    // OK is tied to apply and not to accept, because the dialog has to stay until the job has
    // ended; apply_finished closes it then.
    connect(buttons_->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] { apply(true); });
    connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { apply(false); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);
}

// Reads each entry from the disk, combines modes, owners and types over the selection, and leaves
// the sizes of folders to a background count.
void PropertiesDialog::fill_local()
{
    const auto& entries = target_.entries;
    // Both masks start full and lose a bit with each entry that disagrees. For 0644 and 0755 the
    // boxes' bits end as 0644 in all_on and 022 in all_off; the execute bits 0111 are in neither
    // and show as differing.
    std::uint32_t all_on = all_bits;
    std::uint32_t all_off = all_bits;
    std::optional<platform::EntryOwner> common_owner;
    bool owners_differ = false;
    bool groups_differ = false;
    bool any_link = false;
    bool any_mode = false; // links have none
    std::vector<std::string> folders;
    std::uint64_t file_bytes = 0;
    std::uint64_t files = 0;
    QString type;
    QMimeDatabase mime;
    std::vector<std::string> vanished;
    for (const PropertiesEntry& entry : entries) {
        platform::FileStatus status;
        // The status is that of the link itself, not of its target. An entry that cannot be read
        // is named in the Missing row and takes no part in the masks or totals.
        if (const auto error = platform::link_status(entry.path, status)) {
            vanished.push_back(entry.name);
            continue;
        }
        platform::EntryOwner owner;
        if (!platform::entry_owner(entry.path, owner)) {
            // The first owner read is the yardstick for the rest. An entry whose owner cannot be
            // read is passed over here but still counts for the mode.
            if (!common_owner) {
                common_owner = owner;
            } else {
                owners_differ = owners_differ || owner.user != common_owner->user;
                groups_differ = groups_differ || owner.group != common_owner->group;
            }
        }
        QString entry_type;
        if (status.type == platform::FileType::symlink) {
            any_link = true;
            entry_type = u"Symbolic link"_s;
            // A link counts as a file but adds nothing to the bytes.
            ++files;
        } else if (status.type == platform::FileType::directory) {
            entry_type = u"Folder"_s;
            folders.push_back(entry.path);
        } else {
            // By content only for a regular file: opening a pipe or a device could block.
            const QString file = QFile::decodeName(to_byte_array(entry.path));
            entry_type = mime.mimeTypeForFile(file, status.type == platform::FileType::regular
                                                        ? QMimeDatabase::MatchDefault
                                                        : QMimeDatabase::MatchExtension)
                             .comment();
            file_bytes += status.size;
            ++files;
        }
        // A link's own mode would distort the common bits, so it is kept out of both masks.
        if (status.type != platform::FileType::symlink) {
            all_on &= status.mode & all_bits;
            all_off &= ~status.mode & all_bits;
            any_mode = true;
        }
        // Once two entries differ the text stays "Several types", as long as no entry's type has
        // that very name.
        type = type.isEmpty() || type == entry_type ? entry_type : u"Several types"_s;
        // A single entry gets its rows here, where its status is at hand. If it has vanished, the
        // loop has already moved on and these rows are not added.
        if (entries.size() == 1) {
            add_field(u"Name:"_s, u"name"_s, to_display(entry.name));
            add_field(u"Location:"_s, u"location"_s, to_display(target_.location));
            add_field(u"Type:"_s, u"type"_s, entry_type);
            if (status.type == platform::FileType::symlink) {
                std::string link_target;
                if (!platform::read_link(entry.path, link_target))
                    add_field(u"Link target:"_s, u"link_target"_s, to_display(link_target));
            }
            // The label is kept in size_, so that poll_jobs can put the result in place of
            // "Calculating...".
            size_ = add_field(u"Size:"_s, u"size"_s,
                              status.type == platform::FileType::directory ? u"Calculating..."_s
                                                                           : size_text(status.size));
            add_field(u"Modified:"_s, u"modified"_s, local_time_text(status.mtime_seconds, status.mtime_nanoseconds));
            add_field(u"Accessed:"_s, u"accessed"_s, local_time_text(status.atime_seconds, status.atime_nanoseconds));
        }
    }
    if (entries.size() != 1) {
        add_field(u"Name:"_s, u"name"_s, u"%1 items"_s.arg(entries.size()));
        add_field(u"Location:"_s, u"location"_s, to_display(target_.location));
        add_field(u"Type:"_s, u"type"_s, type);
        size_ = add_field(u"Size:"_s, u"size"_s, folders.empty() ? count_text(files, 0, file_bytes) : u"Calculating..."_s);
    }
    if (!vanished.empty()) {
        QStringList names;
        for (const auto& name : vanished)
            names << to_display(name);
        add_field(u"Missing:"_s, u"missing"_s, u"No longer there: %1"_s.arg(names.join(u", "_s)));
    }

    // Owner and group: editable, with the system's names to choose from.
    owner_ = new QComboBox(this);
    owner_->setObjectName(u"owner"_s);
    owner_->setEditable(true);
    group_ = new QComboBox(this);
    group_->setObjectName(u"group"_s);
    group_->setEditable(true);
    for (const auto& name : platform::user_names())
        owner_->addItem(to_display(name));
    for (const auto& name : platform::group_names())
        group_->addItem(to_display(name));
    if (common_owner) {
        // An empty starting text stands for differing owners; apply reads an empty field as
        // leaving the owner alone.
        initial_owner_ = owners_differ ? QString() : id_text(platform::user_name(common_owner->user), common_owner->user);
        initial_group_ =
            groups_differ ? QString() : id_text(platform::group_name(common_owner->group), common_owner->group);
    }
    // The text is set after the names are added, because the first item added to an empty combo
    // box becomes its current text.
    owner_->setEditText(initial_owner_);
    group_->setEditText(initial_group_);
    owner_->lineEdit()->setPlaceholderText(u"differs"_s);
    group_->lineEdit()->setPlaceholderText(u"differs"_s);
    form_->addRow(u"Owner:"_s, owner_);
    form_->addRow(u"Group:"_s, group_);

    // With no mode read, both masks would still be full and claim each bit as set and cleared at
    // once, so they are emptied.
    set_bits_ = any_mode ? all_on : 0;
    clear_bits_ = any_mode ? all_off : 0;
    // No owner could be read for the selection, so nothing is left to edit and the owner and group
    // are locked too.
    if (!common_owner) {
        set_read_only(u"No longer there."_s);
        owner_->setEnabled(false);
        // Just the permissions are locked for a single link; its owner and group can still be
        // changed.
        group_->setEnabled(false);
    } else if (any_link && entries.size() == 1) {
        set_read_only(u"A link has no permissions of its own; those of its target apply."_s);
    }
    if (!folders.empty())
        start_size_count(std::move(folders), file_bytes, files);
}

// Works from what the listing already holds and asks the server for nothing. No owner or group
// fields are made, so owner_ and group_ have to be tested before use.
void PropertiesDialog::fill_remote()
{
    const auto& entries = target_.entries;
    std::uint32_t all_on = all_bits;
    std::uint32_t all_off = all_bits;
    bool modes_known = true;
    bool any_mode = false; // links have none
    QMimeDatabase mime;
    QString type;
    std::uint64_t bytes = 0;
    bool any_folder = false;
    for (const PropertiesEntry& entry : entries) {
        // The permissions text starts with the kind of entry, as in "lrwxrwxrwx" for a link.
        const bool link = entry.permissions.starts_with('l');
        // The content is not at hand for a remote file, so its type comes from the name alone.
        QString entry_type = entry.is_dir ? u"Folder"_s
                                          : mime.mimeTypeForFile(to_display(entry.name), QMimeDatabase::MatchExtension)
                                                .comment();
        if (link)
            entry_type = u"Symbolic link"_s;
        type = type.isEmpty() || type == entry_type ? entry_type : u"Several types"_s;
        any_folder = any_folder || entry.is_dir;
        if (!entry.is_dir)
            bytes += entry.size;
        if (link)
            continue;
        any_mode = true;
        // One text that cannot be read makes the common bits of the whole selection unknown, since
        // that entry might disagree on any of them.
        if (const auto mode = jobs::mode_from_text(entry.permissions)) {
            all_on &= *mode;
            all_off &= ~*mode & all_bits;
        } else {
            modes_known = false;
        }
    }
    if (entries.size() == 1) {
        const PropertiesEntry& entry = entries.front();
        add_field(u"Name:"_s, u"name"_s, to_display(entry.name));
        add_field(u"Location:"_s, u"location"_s, to_display(target_.location));
        add_field(u"Type:"_s, u"type"_s, type);
        size_ = add_field(u"Size:"_s, u"size"_s, entry.is_dir ? u"Unknown"_s : size_text(entry.size));
        add_field(u"Modified:"_s, u"modified"_s, entry.modified ? time_text(*entry.modified) : u"Unknown"_s);
    } else {
        add_field(u"Name:"_s, u"name"_s, u"%1 items"_s.arg(entries.size()));
        add_field(u"Location:"_s, u"location"_s, to_display(target_.location));
        add_field(u"Type:"_s, u"type"_s, type);
        size_ = add_field(u"Size:"_s, u"size"_s, any_folder ? u"%1 in files, folders not counted"_s.arg(size_text(bytes))
                                                             : size_text(bytes));
    }
    // Bits the listing does not show are left as each entry has them.
    set_bits_ = modes_known && any_mode ? all_on : 0;
    clear_bits_ = modes_known && any_mode ? all_off : 0;
    // With nothing but links selected there is no mode to change, so the server is not probed
    // either.
    if (!any_mode) {
        set_read_only(u"A link has no permissions of its own; those of its target apply."_s);
        return;
    }
    start_probe();
}

void PropertiesDialog::start_size_count(std::vector<std::string> folders, std::uint64_t file_bytes,
                                        std::uint64_t files)
{
    // What fill_local has already counted is kept aside, and poll_jobs adds the job's figures to
    // it.
    counted_file_bytes_ = file_bytes;
    counted_files_ = files;
    // The selected folders count as folders themselves when several entries are shown.
    count_ = std::make_shared<jobs::TreeCountJob>(std::move(folders));
    count_runner_ = std::make_unique<jobs::JobRunner>(count_);
}

void PropertiesDialog::start_probe()
{
    // Only FTP servers may lack the command; SFTP's setstat is always there.
    if (target_.server->type.value_or("ftp") == "sftp")
        return;
    // The probe runs in the background while the boxes can already be used; a refusal locks them
    // later, through poll_jobs.
    probe_ = std::make_shared<jobs::RemotePermissionsProbe>(*target_.server, HostKeyQuestion{}, std::string());
    probe_runner_ = std::make_unique<jobs::JobRunner>(probe_);
}

// Runs on the dialog's timer, so the labels and boxes are touched on the GUI thread and not from
// the jobs.
void PropertiesDialog::poll_jobs()
{
    if (count_ && count_->finished()) {
        std::uint64_t files = counted_files_;
        std::uint64_t folders = 0;
        std::uint64_t bytes = counted_file_bytes_;
        for (const auto& count : count_->counts()) {
            files += count.files;
            folders += count.folders;
            bytes += count.bytes;
        }
        // The count has one result for each selected folder. Two folders that report 3 and 4
        // folders give 3 + 4 + 2 = 9.
        if (target_.entries.size() > 1)
            folders += count_->counts().size();
        size_->setText(count_text(files, folders, bytes));
        // The runner goes before the dialog's hold on the job. Clearing count_ also keeps the next
        // tick from handling the same result again.
        count_runner_.reset();
        count_.reset();
    }
    if (probe_ && probe_->finished()) {
        // Without an answer nothing is known about the server, so the boxes stay as they are.
        if (probe_->answered()) {
            if (const auto refusal = probe_->refusal())
                set_read_only(refusal->empty() ? u"The server does not allow changing permissions."_s
                                               : u"The server does not allow changing permissions.\n%1"_s.arg(
                                                     to_display(*refusal)));
        }
        probe_runner_.reset();
        probe_.reset();
    }
    if (!count_ && !probe_)
        poll_.stop();
}

// Locks the permissions and shows the reason. The masks keep their values, but apply no longer
// sends them; the owner and group fields are not touched here.
void PropertiesDialog::set_read_only(const QString& reason)
{
    read_only_ = true;
    for (QCheckBox* check : boxes_)
        check->setEnabled(false);
    octal_->setReadOnly(true);
    recursive_->setEnabled(false);
    note_->setText(reason);
    note_->show();
}

void PropertiesDialog::boxes_changed()
{
    // show_mode is setting the boxes, and the masks already hold the right values.
    if (updating_)
        return;
    // All nine boxes are read again, whichever one changed. Bits above the boxes are not touched,
    // so a special bit stays set, cleared or undecided.
    for (int index = 0; index < 9; ++index) {
        const std::uint32_t bit = bit_of(index / 3, index % 3);
        switch (boxes_[static_cast<std::size_t>(index)]->checkState()) {
        case Qt::Checked:
            set_bits_ |= bit;
            clear_bits_ &= ~bit;
            break;
        case Qt::Unchecked:
            set_bits_ &= ~bit;
            clear_bits_ |= bit;
            break;
        // A partly checked box puts its bit in neither mask, so each entry keeps its own value.
        case Qt::PartiallyChecked:
            set_bits_ &= ~bit;
            clear_bits_ &= ~bit;
            break;
        }
    }
    show_mode();
}

void PropertiesDialog::octal_edited(const QString& text)
{
    bool ok = false;
    const uint mode = text.toUInt(&ok, 8);
    // Until three digits are typed, "7" might still become "755".
    if (!ok || text.size() < 3)
        return;
    // A typed mode decides every bit, with or without a leading digit: "644" sets 0644 and clears
    // the rest of all_bits. While "1755" is typed, "175" is taken for a moment and replaced with
    // the last digit.
    set_bits_ = mode & all_bits;
    clear_bits_ = ~mode & all_bits;
    show_mode(true);
}

// Brings the boxes, and the octal field unless keep_octal is set, in line with the two masks.
void PropertiesDialog::show_mode(bool keep_octal)
{
    // Setting a box emits stateChanged at once. Without this flag boxes_changed would read the
    // boxes not yet updated and write their old states back into the masks.
    updating_ = true;
    for (int index = 0; index < 9; ++index) {
        QCheckBox* check = boxes_[static_cast<std::size_t>(index)];
        const std::uint32_t bit = bit_of(index / 3, index % 3);
        const bool on = set_bits_ & bit;
        const bool off = clear_bits_ & bit;
        // The third state is turned on for undecided bits and not turned off here, so the user can
        // click back to leaving the bit alone.
        if (!on && !off)
            check->setTristate(true);
        check->setCheckState(on ? Qt::Checked : off ? Qt::Unchecked : Qt::PartiallyChecked);
    }
    updating_ = false;
    // What is being typed stays as typed ("0644" is not rewritten to "644").
    if (keep_octal)
        return;
    // The octal text is shown when each bit is decided. One undecided bit, even one without a box,
    // leaves the field empty, with "differs" as its placeholder.
    const bool whole = ((set_bits_ | clear_bits_) & all_bits) == all_bits;
    octal_->setText(whole ? octal_text(set_bits_) : QString());
}

void PropertiesDialog::apply(bool close_after)
{
    // One job at a time: apply_job_ must not be replaced while its progress dialog is still
    // running.
    if (applying())
        return;
    jobs::PermissionsChange change;
    const bool mode_changed = set_bits_ != initial_set_ || clear_bits_ != initial_clear_;
    // With the recursive option ticked the masks are sent even if they were not edited, so that
    // the enclosed entries can take on the mode shown.
    if (!read_only_ && (mode_changed || recursive_->isChecked())) {
        change.set_bits = set_bits_;
        change.clear_bits = clear_bits_;
        change.recursive = recursive_->isChecked();
    }
    // owner_ is null for a remote target. A text that is unchanged or empty leaves the owner as it
    // is.
    if (owner_ && owner_->isEnabled() && owner_->currentText() != initial_owner_ && !owner_->currentText().isEmpty()) {
        change.user = id_from_text(owner_->currentText(), [](const std::string& name) { return platform::user_id(name); });
        // An unknown name stops here, before a job exists, so nothing is applied by halves and the
        // dialog stays open for a correction.
        if (!change.user) {
            target_.prompts().error(this, u"Properties"_s, u"There is no user \"%1\"."_s.arg(owner_->currentText()));
            return;
        }
    }
    if (group_ && group_->isEnabled() && group_->currentText() != initial_group_ && !group_->currentText().isEmpty()) {
        change.group =
            id_from_text(group_->currentText(), [](const std::string& name) { return platform::group_id(name); });
        if (!change.group) {
            target_.prompts().error(this, u"Properties"_s, u"There is no group \"%1\"."_s.arg(group_->currentText()));
            return;
        }
    }
    // Nothing was asked for, so no job is started: OK just closes the dialog and Apply does
    // nothing.
    if (!change.changes_mode() && !change.user && !change.group) {
        if (close_after)
            accept();
        return;
    }
    if (target_.server) {
        jobs::RemotePermissionsTarget remote{*target_.server, {}, {}, {}};
        // The listing's own mode goes along with each entry and is empty where its text could not
        // be read.
        for (const PropertiesEntry& entry : target_.entries)
            remote.entries.push_back({entry.path, entry.is_dir, entry.permissions.starts_with('l'),
                                      jobs::mode_from_text(entry.permissions)});
        apply_job_ = std::make_shared<jobs::PermissionsJob>(std::move(remote), change);
    } else {
        std::vector<std::string> paths;
        for (const PropertiesEntry& entry : target_.entries)
            paths.push_back(entry.path);
        apply_job_ = std::make_shared<jobs::PermissionsJob>(std::move(paths), change);
    }
    // The buttons stay off until apply_finished turns them on again.
    buttons_->setEnabled(false);
    auto* progress = new JobProgressDialog(apply_job_, u"Changing permissions"_s, this);
    connect(progress, &JobProgressDialog::job_done, this, [this, progress, close_after] {
        apply_finished(close_after);
        // The progress dialog is still emitting its signal here, so it is deleted later, from the
        // event loop.
        progress->deleteLater();
    });
}

void PropertiesDialog::apply_finished(bool close_after)
{
    buttons_->setEnabled(true);
    // Moving the pointer out makes applying() false again, while the local one keeps the job alive
    // for the results read below.
    const auto job = std::move(apply_job_);
    const auto failures = job->failures();
    if (const auto refusal = job->server_refusal())
        set_read_only(refusal->empty()
                          ? u"The server does not allow changing permissions."_s
                          : u"The server does not allow changing permissions.\n%1"_s.arg(to_display(*refusal)));
    // What was just applied is the new starting point, so the next Apply compares with it and not
    // with the values the dialog opened with.
    initial_set_ = set_bits_;
    initial_clear_ = clear_bits_;
    if (owner_) {
        initial_owner_ = owner_->currentText();
        initial_group_ = group_->currentText();
    }
    // The callback is optional. It and the signal come before the warning, so the listeners are
    // told without waiting for the user to close the message.
    if (target_.changed)
        target_.changed();
    Q_EMIT applied();
    if (!failures.empty()) {
        QString details;
        for (const auto& failure : failures)
            details += to_display(failure.entry) + u": "_s + to_display(failure.reason) + u"\n"_s;
        const QString text = failures.size() == 1 ? u"1 entry could not be changed:\n\n%1"_s.arg(details.trimmed())
                                                  : u"%1 entries could not be changed:\n\n%2"_s.arg(failures.size())
                                                        .arg(details.trimmed());
        target_.prompts().warning(this, u"Properties"_s, text);
        // After failures the dialog stays open, even when OK was pressed.
        return;
    }
    if (close_after)
        accept();
}

} // namespace qvl::ui
