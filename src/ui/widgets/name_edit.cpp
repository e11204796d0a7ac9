/*
 * Turns a file name's bytes into text for an edit field and turns the edited text back into bytes.
 * Both directions cut the name into the same pieces, each pairing shown text with the bytes behind
 * it. The way back matches pieces against the edited text from both ends and encodes only the
 * middle as new UTF-8.
 */
#include "ui/widgets/name_edit.h"

#include <vector>

namespace qvl::ui {
namespace {

// One shown character (one or two UTF-16 units) and the bytes it stands for.
struct Piece {
    QString text;
    std::string bytes;
};

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t valid_sequence(const std::string& s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the name is invalid; the loop below relies on this check
    // to stay inside the string.
    if (at + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
    // codes past 0x10FFFF are not characters either.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::vector<Piece> pieces_of(const std::string& name)
{
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = valid_sequence(name, at);
        if (length == 0) {
            // One byte is taken, not the length its lead byte announced, so the bytes E9 74 give
            // U+FFFD and then a readable "t".
            pieces.push_back({QString(QChar(0xFFFD)), name.substr(at, 1)});
            ++at;
            continue;
        }
        const std::string bytes = name.substr(at, length);
        pieces.push_back({QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())), bytes});
        at += length;
    }
    return pieces;
}

} // namespace

QString editable_name(const std::string& name)
{
    QString text;
    for (const Piece& piece : pieces_of(name))
        text += piece.text;
    return text;
}

int name_stem_length(const QString& shown, bool is_folder)
{
    const auto dot = shown.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading dot 0, so ".bashrc" counts whole, while "a.tar.gz" gives 5.
    if (is_folder || dot <= 0)
        return static_cast<int>(shown.size());
    return static_cast<int>(dot);
}

std::string edited_name_bytes(const std::string& original, const QString& edited)
{
    const std::vector<Piece> pieces = pieces_of(original);
    std::size_t head = 0;       // pieces kept at the start
    qsizetype head_chars = 0;
    while (head < pieces.size() && edited.mid(head_chars).startsWith(pieces[head].text)) {
        head_chars += pieces[head].text.size();
        ++head;
    }
    std::size_t tail = 0;       // pieces kept at the end, not overlapping the start
    qsizetype tail_chars = 0;
    while (tail < pieces.size() - head) {
        const Piece& piece = pieces[pieces.size() - 1 - tail];
        const qsizetype end = edited.size() - tail_chars;
        // The tail must not reach into text the head has claimed. When "aa" is cut to "a", the
        // head takes that "a"; counting it again for the tail would bring "aa" back.
        if (end - piece.text.size() < head_chars || edited.mid(end - piece.text.size(), piece.text.size()) != piece.text)
            break;
        tail_chars += piece.text.size();
        ++tail;
    }
    std::string bytes;
    for (std::size_t i = 0; i < head; ++i)
        bytes += pieces[i].bytes;
    // Take "caf", the byte E9 and ".txt", with an "s" typed before the dot: four pieces match at
    // each end, only "s" is encoded here, and E9 survives.
    bytes += edited.mid(head_chars, edited.size() - head_chars - tail_chars).toStdString();
    for (std::size_t i = pieces.size() - tail; i < pieces.size(); ++i)
        bytes += pieces[i].bytes;
    return bytes;
}

} // namespace qvl::ui
