/*
 * Pages through a file by reading just the bytes it needs, as lines of text or as rows of hex.
 * top_ holds the place: the byte offset of a line (or of a piece of an overlong one) plus the
 * wrapped row within it. Keys, scroll bar and find() work out a new Position and hand it to
 * set_top(), which syncs the scroll bars, repaints and emits page_changed(). paintEvent() and
 * visible_text() rebuild their rows from top_ through rows_from(). Text offsets are aligned to the
 * codec's unit, counted from start().
 */
#include "ui/viewer/file_page_view.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qvl::ui {

namespace {

// A line longer than this is shown in pieces of this many bytes: one unbroken line of
// gigabytes must not be decoded whole.
constexpr std::uint64_t max_line = 64 * 1024;
// How far back a line's start is looked for; beyond, pieces are counted from the file's start.
constexpr std::uint64_t max_back = 1 << 20;
// hex_row() puts its gap after the eighth byte and paintEvent() repeats that layout to place the
// marks, so the three must change together.
constexpr int hex_bytes_per_row = 16;
// Pixels left free at the left and right of the rows; there is none above the first row.
constexpr int margin = 4;
// Steps of the vertical scroll bar at most: each stands for a run of bytes.
constexpr std::uint64_t scroll_steps = 1'000'000;

// Tabs to the next multiple of eight columns, other control characters as a middle dot,
// a carriage return before the line end dropped: what the painter can draw in columns.
QString display_text(const QString& line)
{
    // The length so far is the current column: a tab after "ab" adds 6 spaces, one after eight
    // characters adds 8. A tab's width depends on the text before it alone, so find() and
    // paintEvent() can get a match's column by measuring the text in front of it.
    QString shown;
    shown.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\t'))
            shown.append(QString(8 - shown.size() % 8, QLatin1Char(' ')));
        else if (c == QLatin1Char('\r') && i + 1 == line.size())
            break;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown.append(QChar(0x00B7));
        else
            shown.append(c);
    }
    return shown;
}

// Reads a query made up of pairs of hex digits, with or without blanks between the pairs: "0d 0a"
// and "0d0a" both give two bytes. Anything else, such as "abc" with its odd digit, gives nullopt,
// and find() then searches for the query as text. In hex mode "face" therefore means the bytes fa
// ce.
std::optional<QByteArray> hex_query(const QString& query)
{
    static const QRegularExpression pairs(QStringLiteral("^\\s*([0-9A-Fa-f]{2}\\s*)+$"));
    if (!pairs.match(query).hasMatch())
        return std::nullopt;
    QString digits = query;
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    return QByteArray::fromHex(digits.toLatin1());
}

} // namespace

FilePageView::FilePageView(QWidget* parent) : QAbstractScrollArea(parent), codec_(std::make_unique<TextCodec>("UTF-8"))
{
    // The column arithmetic takes the width of "M" for all characters, which holds for a
    // fixed-width font.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

FilePageView::~FilePageView() = default;

// Takes over `pages`; null is accepted and leaves an empty view. The codec and the skip are set
// before top_ and the scroll bars, which are worked out from them. The old match is dropped
// because its offset belongs to the previous file.
void FilePageView::open(std::unique_ptr<platform::FilePages> pages, const std::string& encoding, std::size_t skip,
                        Mode mode)
{
    pages_ = std::move(pages);
    codec_ = std::make_unique<TextCodec>(encoding);
    skip_ = std::min<std::uint64_t>(skip, pages_ ? pages_->size() : 0);
    mode_ = mode;
    match_offset_.reset();
    top_ = {start(), 0};
    update_scroll_bars();
    viewport()->update();
    Q_EMIT page_changed();
}

void FilePageView::set_mode(Mode mode)
{
    if (mode == mode_)
        return;
    const std::uint64_t offset = top_.offset;
    mode_ = mode;
    // Hex rows start at multiples of 16, so offset 100 becomes 96. On the way back to text the
    // offset is first raised to start(), since hex also shows the bytes before it, and then moved
    // to the start of its line.
    top_ = mode_ == Mode::hex ? Position{offset - offset % hex_bytes_per_row, 0}
                              : Position{line_containing(std::max(offset, start())), 0};
    update_scroll_bars();
    viewport()->update();
    Q_EMIT page_changed();
}

void FilePageView::set_encoding(const std::string& name)
{
    // Another encoding can have another line end and unit size, so a text page must look for its
    // line start again. Hex rows don't depend on the codec.
    codec_ = std::make_unique<TextCodec>(name);
    if (mode_ == Mode::text)
        top_ = {line_containing(std::max(top_.offset, start())), 0};
    viewport()->update();
    Q_EMIT page_changed();
}

void FilePageView::set_wrap(bool wrap)
{
    wrap_ = wrap;
    // A wrapped row number means nothing once wrapping changes, so the page returns to the first
    // row of the same line.
    top_.subrow = 0;
    update_scroll_bars();
    viewport()->update();
    Q_EMIT page_changed();
}

// Returns where the line at `offset` ends, without its line end, and sets `next` to where the
// following line starts. With no line end within max_line bytes, both are the end of the bytes
// read, and the rest follows as another piece. At the end of the file `next` equals `offset`, so
// loops must check for progress.
std::uint64_t FilePageView::line_end(std::uint64_t offset, std::uint64_t& next) const
{
    const std::uint64_t size = pages_ ? pages_->size() : 0;
    const std::uint64_t limit = std::min(size, offset + max_line);
    const std::string& newline = codec_->newline();
    const std::string_view bytes = pages_ ? pages_->read(offset, static_cast<std::size_t>(limit - offset))
                                          : std::string_view{};
    const std::uint64_t unit = static_cast<std::uint64_t>(codec_->unit());
    for (std::size_t at = bytes.find(newline); at != std::string_view::npos; at = bytes.find(newline, at + 1)) {
        // In UTF-16 the bytes of a line end can also turn up across two characters: 41 0a 00 01
        // holds 0a 00 at an odd place. A hit off the unit grid is not a line end.
        if ((offset + at - start()) % unit != 0)
            continue;
        next = offset + at + newline.size();
        return offset + at;
    }
    next = offset + bytes.size();
    return next;
}

// Finds the start of the line, or of the piece of an overlong line, that holds `offset`. It
// searches backwards in the bytes before `offset`, so the offset of a line end still belongs to
// the line it closes. Example with one-byte units: for a line starting at 100 and offset 150100,
// the distance 150000 holds two full pieces of 65536, so the result is 131172.
std::uint64_t FilePageView::line_containing(std::uint64_t offset) const
{
    const std::uint64_t first = start();
    if (offset <= first || !pages_)
        return first;
    const std::uint64_t unit = static_cast<std::uint64_t>(codec_->unit());
    // Rounded down to a whole unit, so that an offset inside a character doesn't shift the pieces
    // off the grid.
    offset -= (offset - first) % unit;
    const std::uint64_t from = offset > first + max_back ? offset - max_back : first;
    const std::string_view bytes = pages_->read(from, static_cast<std::size_t>(offset - from));
    const std::string& newline = codec_->newline();
    std::uint64_t line = first;
    bool found = false;
    // At 0 the search has to stop by hand: `at - 1` would wrap round to npos and start again from
    // the end of the block.
    for (std::size_t at = bytes.rfind(newline); at != std::string_view::npos && !found;
         at = at == 0 ? std::string_view::npos : bytes.rfind(newline, at - 1)) {
        if ((from + at - first) % unit == 0) {
            line = from + at + newline.size();
            found = true;
        }
    }
    if (!found && from > first)
        line = first; // a line longer than the look back: pieces counted from the start
    // An overlong line is shown in pieces; the piece holding `offset` starts here.
    return line + (offset - line) / max_line * max_line;
}

// Expects the start of a line or piece. One unit back lies the line end of the line above, or the
// last unit of the piece above, and line_containing() finds the start from there. With lines at 0
// and 10, offset 10 leads to 9 and so to 0.
std::uint64_t FilePageView::previous_line(std::uint64_t offset) const
{
    return offset <= start() ? start() : line_containing(offset - static_cast<std::uint64_t>(codec_->unit()));
}

QString FilePageView::line_text(std::uint64_t offset, std::uint64_t end) const
{
    return display_text(codec_->decode(pages_->read(offset, static_cast<std::size_t>(end - offset))));
}

// How many characters fit between the margins: 808 pixels at 8 per character give 100. Never below
// 1, because rows_of() and find() divide by it.
int FilePageView::columns() const
{
    const int advance = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
    return std::max(1, (viewport()->width() - 2 * margin) / advance);
}

// Counts whole rows; one cut off at the bottom is not included, and paintEvent() asks for one more
// to fill that space.
int FilePageView::visible_rows() const
{
    return std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
}

// Rounds up: 250 characters at 100 columns take 3 rows. An empty line still takes one.
int FilePageView::rows_of(const QString& line) const
{
    if (!wrap_ || line.isEmpty())
        return 1;
    return static_cast<int>((line.size() + columns() - 1) / columns());
}

// The layout is ten digits of offset and two blanks (12 columns), three columns per byte with a
// gap after the eighth, a blank, then the characters from column 62. A short last row is padded,
// so its characters stay in line with the rows above.
QString FilePageView::hex_row(std::uint64_t offset) const
{
    const std::string_view bytes = pages_->read(offset, hex_bytes_per_row);
    QString row = QString::asprintf("%010llx  ", static_cast<unsigned long long>(offset));
    QString ascii;
    for (int i = 0; i < hex_bytes_per_row; ++i) {
        if (i == 8)
            row += QLatin1Char(' ');
        if (static_cast<std::size_t>(i) < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
            row += QString::asprintf("%02x ", byte);
            ascii += byte >= 0x20 && byte < 0x7f ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
        } else {
            row += QStringLiteral("   ");
        }
    }
    return row + QLatin1Char(' ') + ascii;
}

// Builds at most `count` rows from `position` down, fewer at the end of the file. In text, the
// wrapped rows of one line share its offsets and differ in the first character they show.
std::vector<FilePageView::Row> FilePageView::rows_from(Position position, int count) const
{
    std::vector<Row> rows;
    if (!pages_)
        return rows;
    const std::uint64_t size = pages_->size();
    if (mode_ == Mode::hex) {
        for (std::uint64_t offset = position.offset; offset < size && static_cast<int>(rows.size()) < count;
             offset += hex_bytes_per_row)
            rows.push_back({offset, std::min<std::uint64_t>(size, offset + hex_bytes_per_row), 0, hex_row(offset)});
        return rows;
    }
    std::uint64_t offset = position.offset;
    int subrow = position.subrow;
    while (offset < size && static_cast<int>(rows.size()) < count) {
        std::uint64_t next = 0;
        const std::uint64_t end = line_end(offset, next);
        const QString line = line_text(offset, end);
        const int pieces = rows_of(line);
        for (int piece = subrow; piece < pieces && static_cast<int>(rows.size()) < count; ++piece) {
            // At 100 columns, piece 2 starts at character 200 of the displayed line.
            const int first = wrap_ ? piece * columns() : 0;
            rows.push_back({offset, end, first, wrap_ ? line.mid(first, columns()) : line});
        }
        // The starting row applies to the first line; those below are shown from their beginning.
        subrow = 0;
        // If nothing could be read, `next` doesn't move, and the loop would never end without
        // this.
        if (next <= offset)
            break;
        offset = next;
    }
    return rows;
}

// One displayed row down: the next wrapped row of the same line if there is one, otherwise the
// next line. On the last row the position comes back unchanged, which is how scrolling down comes
// to a stop.
FilePageView::Position FilePageView::step_down(Position position) const
{
    const std::uint64_t size = pages_ ? pages_->size() : 0;
    if (mode_ == Mode::hex)
        return position.offset + hex_bytes_per_row < size ? Position{position.offset + hex_bytes_per_row, 0}
                                                          : position;
    std::uint64_t next = 0;
    const std::uint64_t end = line_end(position.offset, next);
    if (wrap_ && position.subrow + 1 < rows_of(line_text(position.offset, end)))
        return {position.offset, position.subrow + 1};
    return next < size ? Position{next, 0} : position;
}

// The reverse of step_down(). When it leaves a line at the top it enters the one above at its last
// wrapped row, which takes decoding that line to count its rows.
FilePageView::Position FilePageView::step_up(Position position) const
{
    if (mode_ == Mode::hex)
        return {position.offset >= hex_bytes_per_row ? position.offset - hex_bytes_per_row : 0, 0};
    if (position.subrow > 0)
        return {position.offset, position.subrow - 1};
    if (position.offset <= start())
        return position;
    const std::uint64_t previous = previous_line(position.offset);
    if (!wrap_)
        return {previous, 0};
    std::uint64_t next = 0;
    const std::uint64_t end = line_end(previous, next);
    return {previous, rows_of(line_text(previous, end)) - 1};
}

// Takes the position as it is: callers must pass a multiple of 16 in hex, or the start of a line
// or piece in text.
void FilePageView::set_top(Position position)
{
    top_ = position;
    update_scroll_bars();
    viewport()->update();
    Q_EMIT page_changed();
}

// Goes row by row, since lines differ in length and no offset can be calculated directly. The page
// is updated once, at the end.
void FilePageView::scroll_rows(int rows)
{
    Position position = top_;
    for (int i = 0; i < std::abs(rows); ++i)
        position = rows > 0 ? step_down(position) : step_up(position);
    set_top(position);
}

void FilePageView::scroll_to_start()
{
    // Hex begins at byte 0, so it also shows what text mode skips.
    set_top({mode_ == Mode::hex ? 0 : start(), 0});
}

void FilePageView::scroll_to_end()
{
    const std::uint64_t size = pages_ ? pages_->size() : 0;
    // An empty file has no last byte, and `size - 1` below would wrap round.
    if (size == 0)
        return scroll_to_start();
    Position last;
    if (mode_ == Mode::hex) {
        // The row of the last byte: a size of 100 gives 96.
        last = {(size - 1) / hex_bytes_per_row * hex_bytes_per_row, 0};
    } else {
        // The last byte is the last line's own or its line end: either way its line.
        last = {line_containing(size - std::min<std::uint64_t>(size, static_cast<std::uint64_t>(codec_->unit()))), 0};
        if (wrap_) {
            std::uint64_t next = 0;
            const std::uint64_t end = line_end(last.offset, next);
            last.subrow = rows_of(line_text(last.offset, end)) - 1;
        }
    }
    // Steps back from the last row until it sits at the bottom of the page; it fills one row
    // itself, so the count starts at 1.
    for (int i = 1; i < visible_rows(); ++i)
        last = step_up(last);
    set_top(last);
}

// Sets both bars from top_ and the page size. The vertical bar counts rows in hex and bytes from
// start() in text, divided by scroll_scale_ to stay within scroll_steps: 3,500,000 units give a
// scale of 4 and a range of 875,000.
void FilePageView::update_scroll_bars()
{
    const std::uint64_t size = pages_ ? pages_->size() : 0;
    const std::uint64_t units = mode_ == Mode::hex ? (size + hex_bytes_per_row - 1) / hex_bytes_per_row
                                                   : size - std::min(size, start());
    scroll_scale_ = std::max<std::uint64_t>(1, (units + scroll_steps - 1) / scroll_steps);
    const std::uint64_t top_units =
        mode_ == Mode::hex ? top_.offset / hex_bytes_per_row : top_.offset - std::min(top_.offset, start());
    // Changing a range or value makes Qt call scrollContentsBy(). The flag keeps that from being
    // taken for a move by the user, which would replace top_ with a rounded place.
    setting_scroll_bar_ = true;
    verticalScrollBar()->setRange(0, static_cast<int>(units / scroll_scale_));
    // Text counts in bytes, so a visible row is reckoned as 60 of them here.
    verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(visible_rows() * (mode_ == Mode::hex ? 1 : 60) /
                                                                  static_cast<int>(scroll_scale_))));
    verticalScrollBar()->setValue(static_cast<int>(top_units / scroll_scale_));
    // longest_row_ comes from the last painted page or from find(), so the range follows the rows
    // in sight, not the longest line of the file.
    const int width = wrap_ ? 0 : std::max(0, longest_row_ + 2 * margin - viewport()->width());
    horizontalScrollBar()->setRange(0, width);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 4);
    setting_scroll_bar_ = false;
}

void FilePageView::scrollContentsBy(int dx, int dy)
{
    (void)dx;
    // A sideways move needs no new position: paintEvent() reads the horizontal bar itself.
    if (setting_scroll_bar_ || dy == 0 || !pages_) {
        viewport()->update();
        return;
    }
    // The user moved the scroll bar: the page starts at the line its place falls in.
    QScrollBar* bar = verticalScrollBar();
    // At the very bottom the last page is shown whole; going by the offset would leave the last
    // line alone at the top.
    if (bar->value() == bar->maximum())
        return scroll_to_end();
    const std::uint64_t units = static_cast<std::uint64_t>(bar->value()) * scroll_scale_;
    if (mode_ == Mode::hex)
        set_top({units * hex_bytes_per_row, 0});
    else
        set_top({line_containing(start() + units), 0});
}

void FilePageView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down: return scroll_rows(1);
    case Qt::Key_Up: return scroll_rows(-1);
    // A page is one row less than fits, so a row of the old page stays in sight; it is at least
    // one row, or a tiny window couldn't move.
    case Qt::Key_PageDown:
    case Qt::Key_Space: return scroll_rows(std::max(1, visible_rows() - 1));
    case Qt::Key_PageUp: return scroll_rows(-std::max(1, visible_rows() - 1));
    case Qt::Key_Home: return scroll_to_start();
    case Qt::Key_End: return scroll_to_end();
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void FilePageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes how many columns fit, so the old row number would point at other text in
    // the line.
    if (wrap_)
        top_.subrow = 0;
    update_scroll_bars();
}

void FilePageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    // The view's font is fixed-width: a column is one advance, measured in fractions of
    // a pixel so that marks stay on their glyphs along long rows.
    const QFontMetricsF metrics(font());
    const qreal line_height = metrics.lineSpacing();
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    const int scrolled = wrap_ ? 0 : horizontalScrollBar()->value();
    const qreal x = margin - scrolled;
    // Only the columns in sight are drawn: a row may be 64 KiB of text.
    const int first_column = wrap_ ? 0 : std::max(0, static_cast<int>(scrolled / advance) - 4);
    const int shown_columns = static_cast<int>(viewport()->width() / advance) + 8;
    const auto rows = rows_from(top_, visible_rows() + 1);
    const QColor mark = palette().color(QPalette::Highlight).lighter(150);
    const auto mark_columns = [&](qreal y, int column, int length) {
        painter.fillRect(QRectF(x + column * advance, y, length * advance, line_height), mark);
    };
    int longest = 0;
    qreal y = 0;
    for (const Row& row : rows) {
        if (match_offset_) {
            const std::uint64_t from = *match_offset_;
            const std::uint64_t to = from + match_length_;
            // A match can run over several rows, so each row marks the part that overlaps its own
            // bytes.
            if (mode_ == Mode::hex && from < row.line_end && to > row.line_offset) {
                for (std::uint64_t byte = std::max(from, row.line_offset); byte < std::min(to, row.line_end); ++byte) {
                    const int i = static_cast<int>(byte - row.line_offset);
                    // Follows the layout of hex_row(): byte 9 has its digits at column 12 + 27 + 1
                    // = 40 and its character at 62 + 9 = 71.
                    mark_columns(y, 12 + i * 3 + (i >= 8 ? 1 : 0), 2);
                    mark_columns(y, 12 + hex_bytes_per_row * 3 + 2 + i, 1);
                }
            } else if (mode_ == Mode::text && from >= row.line_offset && from < row.line_end) {
                // The column is counted from this row's first character and is negative when the
                // match began on a row above. At 100 columns, a match at column 195 with length 10
                // marks 95 to 99 on the second row; on the third its column is -5, which leaves 0
                // to 4.
                const int column = static_cast<int>(line_text(row.line_offset, from).size()) - row.first_char;
                const int length = static_cast<int>(
                    display_text(codec_->decode(pages_->read(from, match_length_))).size());
                if (column + length > 0 && column < row.text.size())
                    mark_columns(y, std::max(0, column), std::min(static_cast<int>(row.text.size()), column + length) -
                                                             std::max(0, column));
            }
        }
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPointF(x + first_column * advance, y + metrics.ascent()),
                         row.text.mid(first_column, shown_columns));
        longest = std::max(longest, static_cast<int>(std::ceil(row.text.size() * advance)));
        y += line_height;
    }
    // Updating the bars can cause another paint, so it is done just when the width has changed;
    // otherwise painting could go on triggering itself.
    if (longest != longest_row_) {
        longest_row_ = longest;
        update_scroll_bars();
    }
}

QString FilePageView::visible_text() const
{
    QStringList lines;
    for (const Row& row : rows_from(top_, visible_rows()))
        lines << row.text;
    return lines.join(QLatin1Char('\n'));
}

// Searches from just after the last match, or from the top of the page if there is none, and goes
// on from the beginning when the end is reached. A hit is stored for painting and for the next
// call, and scrolled into view; a miss leaves page and match alone.
bool FilePageView::find(const QString& query)
{
    if (!pages_ || query.isEmpty())
        return false;
    std::optional<QByteArray> bytes = mode_ == Mode::hex ? hex_query(query) : std::nullopt;
    const QByteArray needle = bytes ? *bytes : codec_->encode(query);
    if (needle.isEmpty())
        return false;
    const std::string_view wanted(needle.constData(), static_cast<std::size_t>(needle.size()));
    const std::uint64_t size = pages_->size();
    // In text a hit must start on a whole unit; in hex it may start at any byte.
    const std::uint64_t unit = mode_ == Mode::text ? static_cast<std::uint64_t>(codec_->unit()) : 1;
    // Returns the first match lying wholly between `from` and `limit`, reading 1 MiB at a time so
    // that the file is never needed in one block.
    const auto search = [&](std::uint64_t from, std::uint64_t limit) -> std::optional<std::uint64_t> {
        constexpr std::size_t chunk = 1 << 20;
        while (from < limit) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - from));
            const std::string_view block = pages_->read(from, length);
            if (block.empty())
                return std::nullopt;
            for (std::size_t at = block.find(wanted); at != std::string_view::npos; at = block.find(wanted, at + 1))
                if ((from + at - (mode_ == Mode::text ? start() : 0)) % unit == 0)
                    return from + at;
            if (from + block.size() >= limit)
                return std::nullopt;
            // Overlap by the needle, so a match across two chunks is not missed.
            from += block.size() > wanted.size() ? block.size() - wanted.size() + 1 : block.size();
        }
        return std::nullopt;
    };
    // One byte on, not a whole match, so overlapping matches are found too: "aa" in "aaa" is found
    // at 0, then at 1.
    const std::uint64_t from = match_offset_ ? *match_offset_ + 1 : top_.offset;
    // The second pass runs past `from` by the needle's length, so it also reaches a match that
    // begins before `from` and crosses it. A single match is thereby found again on each call.
    std::optional<std::uint64_t> found = search(from, size);
    if (!found)
        found = search(mode_ == Mode::text ? start() : 0, std::min(size, from + wanted.size()));
    if (!found)
        return false;
    match_offset_ = *found;
    match_length_ = wanted.size();
    // A few rows above the match stay in sight, for its context.
    const auto with_context = [this](Position position) {
        // At most a quarter of the page, so the match itself stays in sight: 40 rows give 3 above
        // it, 8 rows give 2, and 3 rows give none.
        for (int i = 0; i < std::min(3, visible_rows() / 4); ++i)
            position = step_up(position);
        return position;
    };
    if (mode_ == Mode::hex) {
        set_top(with_context({*found / hex_bytes_per_row * hex_bytes_per_row, 0}));
    } else {
        const std::uint64_t line = line_containing(*found);
        const int column = static_cast<int>(line_text(line, *found).size());
        // When wrapped, the match may lie further down its line: column 195 at 100 columns is row
        // 1.
        set_top(with_context({line, wrap_ ? column / columns() : 0}));
        if (!wrap_) {
            const int advance = fontMetrics().horizontalAdvance(QLatin1Char('M'));
            const int left = column * advance;
            QScrollBar* bar = horizontalScrollBar();
            if (left < bar->value() || left > bar->value() + viewport()->width() - 4 * advance) {
                // The new page has not been painted yet, so the bar's range still fits the old
                // rows and would cut the value set below. Raising the width first makes room for
                // it.
                longest_row_ = std::max(longest_row_, left + viewport()->width());
                update_scroll_bars();
                bar->setValue(std::max(0, left - viewport()->width() / 3));
            }
        }
    }
    return true;
}

void FilePageView::reload()
{
    if (!pages_)
        return;
    // The size is read after the refresh, as the file may have grown or shrunk. The match goes
    // because other bytes may now be at its offset.
    pages_->refresh();
    const std::uint64_t size = pages_->size();
    match_offset_.reset();
    // The file now ends at or before the top of the page; an empty file ends up here too.
    if (top_.offset >= size)
        return scroll_to_end();
    // The line that held the old top may start elsewhere now, so its start is looked up again.
    top_ = mode_ == Mode::hex ? Position{top_.offset, 0} : Position{line_containing(top_.offset), 0};
    update_scroll_bars();
    viewport()->update();
    Q_EMIT page_changed();
}

} // namespace qvl::ui
