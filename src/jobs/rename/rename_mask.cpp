/*
 * Parses a name mask once into a flat list of pieces, then builds each new name by walking that
 * list from left to right. The constructor cuts the text at its bracketed fields, and whatever it
 * does not recognise becomes literal text, so a mask is not rejected. For each entry, apply splits
 * the old name into stem and extension and appends what each piece contributes. Apply only reads
 * the pieces, so one mask serves a whole batch and only the source's index tells the counter where
 * it stands.
 */
#include "jobs/rename/rename_mask.h"

#include <unicode/utf8.h>

namespace qvl::jobs {
namespace {

// The byte length of the character at `at`: a valid UTF-8 sequence, else one byte.
std::size_t character_length(std::string_view text, std::size_t at)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto next = static_cast<std::int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    return c < 0 ? 1 : static_cast<std::size_t>(next) - at;
}

// Characters `first` to `last` (1-based, `last` 0 for the end) of `text`.
std::string_view characters(std::string_view text, std::size_t first, std::size_t last)
{
    // Both ends start at the end of the text, so a range that begins past the last character comes
    // out empty. In "héllo", 2 to 3 gives begin 1 and end 4, the bytes of "él". A `last` of 0 is
    // not met, since positions start at 1, and the range runs to the end.
    std::size_t begin = text.size();
    std::size_t end = text.size();
    std::size_t position = 1;
    for (std::size_t at = 0; at < text.size(); ++position) {
        if (position == first)
            begin = at;
        at += character_length(text, at);
        if (position == last) {
            end = at;
            break;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string padded(std::int64_t value, int digits)
{
    // The sign goes on after the zeros and is not counted in `digits`: -5 with 3 digits gives
    // "-005". A longer number is not cut.
    const bool negative = value < 0;
    // Through unsigned, so the most negative value has a magnitude too.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string text;
    // The body runs once even for zero, which gives "0" and not an empty text.
    do {
        text.insert(text.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    if (negative)
        text.insert(text.begin(), '-');
    return text;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of up to 6 digits at the front of `text`, which it consumes.
std::optional<std::size_t> take_number(std::string_view& text)
{
    std::size_t digits = 0;
    std::size_t value = 0;
    while (digits < text.size() && is_digit(text[digits]) && digits < 6)
        value = value * 10 + static_cast<std::size_t>(text[digits++] - '0');
    // A seventh digit refuses the number instead of splitting it, and a refused `text` is left
    // unconsumed.
    if (digits == 0 || (digits < text.size() && is_digit(text[digits])))
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

} // namespace

NameParts split_extension(std::string_view name, bool is_dir)
{
    // Both parts are views into `name` and last only as long as its bytes do. "a.tar.gz" splits
    // into "a.tar" and "gz".
    const std::size_t dot = name.rfind('.');
    if (is_dir || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

RenameMask::RenameMask(std::string_view mask)
{
    // Joins neighbouring literal text into one piece and drops empty text. No literal piece is
    // therefore empty, which the back() call on its text below relies on.
    auto add_literal = [this](std::string_view text) {
        if (text.empty())
            return;
        if (pieces_.empty() || pieces_.back().kind != Kind::literal)
            pieces_.push_back({Kind::literal});
        pieces_.back().text += text;
    };
    while (!mask.empty()) {
        const std::size_t open = mask.find('[');
        // Without a closing bracket the rest of the mask is literal.
        const std::size_t close = open == std::string_view::npos ? open : mask.find(']', open);
        if (close == std::string_view::npos) {
            add_literal(mask);
            break;
        }
        add_literal(mask.substr(0, open));
        std::string_view field = mask.substr(open + 1, close - open - 1);
        // Kept with its brackets, because `field` is eaten while a range is parsed and an unknown
        // field has to appear as it was typed.
        const std::string_view whole = mask.substr(open, close - open + 1);
        mask.remove_prefix(close + 1);

        std::optional<Piece> piece;
        if (field == "N")
            piece = Piece{Kind::stem};
        else if (field == "E")
            piece = Piece{Kind::extension};
        else if (field == "C")
            piece = Piece{Kind::counter};
        else if (field == "Y")
            piece = Piece{Kind::year};
        else if (field == "M")
            piece = Piece{Kind::month};
        else if (field == "D")
            piece = Piece{Kind::day};
        else if (field.size() > 1 && field.front() == 'N') {
            // [N3], [N2-5], [N2-]
            field.remove_prefix(1);
            const auto first = take_number(field);
            // Positions start at 1, so [N0] stays literal text, as does a backward range such as
            // [N5-2].
            if (first && *first > 0) {
                if (field.empty())
                    piece = Piece{Kind::stem_range, {}, *first, *first};
                else if (field == "-")
                    piece = Piece{Kind::stem_range, {}, *first, 0};
                else if (field.front() == '-') {
                    field.remove_prefix(1);
                    const auto last = take_number(field);
                    if (last && field.empty() && *last >= *first)
                        piece = Piece{Kind::stem_range, {}, *first, *last};
                }
            }
        }
        if (!piece) {
            add_literal(whole);
            continue;
        }
        if (piece->kind == Kind::extension && !pieces_.empty() && pieces_.back().kind == Kind::literal
            && pieces_.back().text.back() == '.')
            piece->drops_dot = true;
        pieces_.push_back(std::move(*piece));
    }
}

std::string RenameMask::apply(const RenameSource& source, const RenameCounter& counter) const
{
    const NameParts parts = split_extension(source.name, source.is_dir);
    std::string out;
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
        case Kind::literal:
            out += piece.text;
            break;
        case Kind::stem:
            out += parts.stem;
            break;
        case Kind::extension:
            // The flag says that the mask has a dot just before this field, so the dot removed is
            // the mask's own and not one from the old name. "README" under "[N].[E]" grows to
            // "README." and ends as "README".
            if (parts.extension.empty() && piece.drops_dot && !out.empty() && out.back() == '.')
                out.pop_back();
            out += parts.extension;
            break;
        case Kind::stem_range:
            out += characters(parts.stem, piece.first, piece.last);
            break;
        case Kind::counter: {
            // The index starts at 0, so the first entry gets `start` itself. With start 10, step 5
            // and 3 digits, the third entry gets "020".
            const auto index = static_cast<std::int64_t>(source.index);
            out += padded(counter.start + index * counter.step, counter.digits);
            break;
        }
        case Kind::year:
            // An entry without a time adds nothing for a date field; the text around it stays.
            if (source.modified)
                out += padded(source.modified->year, 4);
            break;
        case Kind::month:
            if (source.modified)
                out += padded(source.modified->month, 2);
            break;
        case Kind::day:
            if (source.modified)
                out += padded(source.modified->day, 2);
            break;
        }
    }
    return out;
}

} // namespace qvl::jobs
