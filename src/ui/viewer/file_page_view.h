#pragma once
// FilePageView: a file of any size shown a screenful at a time, as text in a chosen
// encoding or as hex beside its bytes. Only the rows on the screen are read and
// decoded: the scroll position is a byte offset, so the first page of a 2 GiB file
// shows at once and its end is one jump away. Find searches the bytes in chunks.
#include "core/platform/file_pages.h"
#include "ui/viewer/text_codec.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qvl::ui {

class FilePageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Mode { text, hex };

    explicit FilePageView(QWidget* parent = nullptr);
    ~FilePageView() override;

    // Shows `pages` from its start; `skip` bytes at the start (a byte-order mark) are
    // not shown as text.
    void open(std::unique_ptr<platform::FilePages> pages, const std::string& encoding, std::size_t skip, Mode mode);
    platform::FilePages* pages() const { return pages_.get(); }

    Mode mode() const { return mode_; }
    void set_mode(Mode mode);
    const std::string& encoding() const { return codec_->name(); }
    void set_encoding(const std::string& name);
    bool wraps() const { return wrap_; }
    void set_wrap(bool wrap);

    // Finds `query` after the current match (or from the top of the page), going round
    // the end once; in hex mode a query of hex pairs ("de ad be ef") finds those bytes.
    // Scrolls to the match and marks it; false when it is nowhere.
    bool find(const QString& query);
    std::optional<std::uint64_t> match_offset() const { return match_offset_; }

    void scroll_to_start();
    void scroll_to_end();
    // Reads the file anew after it changed on disk, keeping the position where it can.
    void reload();

    // The text of the rows on the screen, one per line: what assistive tools read.
    QString visible_text() const;
    std::uint64_t top_offset() const { return top_.offset; }

Q_SIGNALS:
    void page_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the text: the start of a line (or of a piece of an overlong line) and
    // which wrapped row of it.
    struct Position {
        std::uint64_t offset = 0;
        int subrow = 0;
    };
    struct Row {
        std::uint64_t line_offset = 0; // the line (or hex row) it shows
        std::uint64_t line_end = 0;    // end of the line's bytes, without the line end
        int first_char = 0;            // where the row begins within the decoded line
        QString text;
    };

    std::uint64_t start() const { return mode_ == Mode::text ? skip_ : 0; }
    std::uint64_t line_end(std::uint64_t offset, std::uint64_t& next) const;
    std::uint64_t previous_line(std::uint64_t offset) const;
    std::uint64_t line_containing(std::uint64_t offset) const;
    QString line_text(std::uint64_t offset, std::uint64_t end) const;
    int rows_of(const QString& line) const;
    int columns() const;
    int visible_rows() const;
    std::vector<Row> rows_from(Position position, int count) const;
    Position step_down(Position position) const;
    Position step_up(Position position) const;
    void set_top(Position position);
    void update_scroll_bars();
    void scroll_rows(int rows);
    QString hex_row(std::uint64_t offset) const;

    std::unique_ptr<platform::FilePages> pages_;
    std::unique_ptr<TextCodec> codec_;
    std::uint64_t skip_ = 0;
    Mode mode_ = Mode::text;
    bool wrap_ = false;
    Position top_;
    std::uint64_t scroll_scale_ = 1; // bytes (or hex rows) per step of the scroll bar
    bool setting_scroll_bar_ = false;
    int longest_row_ = 0; // pixels, of the rows last painted (for the horizontal bar)
    std::optional<std::uint64_t> match_offset_;
    std::size_t match_length_ = 0;
};

} // namespace qvl::ui
