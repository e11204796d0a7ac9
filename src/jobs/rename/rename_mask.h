#pragma once
// RenameMask: the name mask of Rename Many, parsed once and applied to each entry.
//
//   [N]      the name without its extension      [E]  the extension
//   [N2-5]   characters 2 to 5 of that name (1-based), [N3] one, [N2-] to its end
//   [C]      the counter: start + index * step, at least `digits` digits
//   [Y] [M] [D]  the modification date: year (4 digits), month and day (2 digits)
//
// Anything else is literal text. A name's extension is what follows its last dot, unless
// that dot is the first or the last byte (".profile", "name."); a folder has none. "[E]"
// after a literal dot with an empty extension takes that dot away, so "[N].[E]" leaves
// every name as it was. Characters are UTF-8 sequences; a byte that is not part of one
// counts as one character, so a name that is not valid UTF-8 keeps its bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/local_date_time.h"

namespace qvl::jobs {

struct RenameCounter {
    std::int64_t start = 1;
    std::int64_t step = 1;
    int digits = 1;
};

// What the mask reads of one entry.
struct RenameSource {
    std::string_view name;
    bool is_dir = false;
    std::optional<LocalDateTime> modified; // none where the listing has no time
    std::size_t index = 0;                 // place in the batch, for the counter
};

// `name` split into its name and extension as [N] and [E] read them.
struct NameParts {
    std::string_view stem;
    std::string_view extension; // without the dot
};
NameParts split_extension(std::string_view name, bool is_dir);

class RenameMask {
public:
    explicit RenameMask(std::string_view mask);

    std::string apply(const RenameSource& source, const RenameCounter& counter) const;

private:
    enum class Kind { literal, stem, extension, stem_range, counter, year, month, day };
    struct Piece {
        Kind kind;
        std::string text{};        // a literal's bytes
        std::size_t first = 1;     // a range's first character, 1-based
        std::size_t last = 0;      // its last; 0 runs to the end
        bool drops_dot = false;    // an extension after a literal dot
    };
    std::vector<Piece> pieces_;
};

} // namespace qvl::jobs
