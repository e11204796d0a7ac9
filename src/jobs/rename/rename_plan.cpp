/*
 * Turns a batch of entries into new names, and those into an ordered list of renames; it carries
 * none of them out. RenameRulesApplier makes each name in a fixed order: mask, search and replace,
 * change of case. renamed_pairs gathers old and new names in entry order, or returns none when the
 * expression is invalid. plan_renames then checks the names against each other and the folder, and
 * orders the steps only if the plan is runnable. It emits the chains first and the cycles, which
 * need a temporary name, after them.
 */
#include "jobs/rename/rename_plan.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/platform/temp_name.h"
#include "jobs/content_pattern.h"
#include "jobs/pcre2_handles.h"

namespace qvl::jobs {
namespace {

enum class Mapping { lower, upper };

// Appends the mapped `run`, which has to be valid UTF-8; mapped() and change_case() pass only such
// runs. The result can be longer than the input: "ß" in upper case is "SS".
void append_mapped(std::string_view run, Mapping mapping, std::string& out)
{
    if (run.empty())
        return;
    // Marks where this run's output begins, so that a failed mapping can be cut off again and the
    // run added unchanged.
    const auto start = out.size();
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(run.size()));
    const icu::StringPiece piece(run.data(), static_cast<std::int32_t>(run.size()));
    // "" is the root locale: the same result whatever the user's language.
    if (mapping == Mapping::lower)
        icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    else
        icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) {
        out.resize(start);
        out.append(run);
    }
}

// Maps the valid UTF-8 runs of `text`; the bytes between them stay as they are.
std::string mapped(std::string_view text, Mapping mapping)
{
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t run_start = 0;
    std::int32_t at = 0;
    while (at < length) {
        std::int32_t next = at;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c >= 0) {
            at = next;
            continue;
        }
        // An invalid sequence ends the run. "AB", a stray byte, "CD" is mapped in two parts with
        // the byte copied between them. Whole runs go to ICU, not single characters, because a
        // mapping can depend on its neighbours, as the Greek final sigma does.
        append_mapped(text.substr(static_cast<std::size_t>(run_start), static_cast<std::size_t>(at - run_start)),
                      mapping, out);
        out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(next - at)));
        at = run_start = next;
    }
    append_mapped(text.substr(static_cast<std::size_t>(run_start)), mapping, out);
    return out;
}

// `search` must not be empty, or `at` would not advance and the loop would not end; new_name
// checks this first. The search goes on after the match in the old text, so inserted text is not
// searched again: "aaa" with "aa" to "a" gives "aa".
std::string replaced_literally(std::string_view text, const std::string& search, const std::string& replace)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(search, at)) != std::string_view::npos; at = found + search.size()) {
        out.append(text.substr(at, found - at));
        out += replace;
    }
    out.append(text.substr(at));
    return out;
}

// The replacement in PCRE2's form: "$" and a digit, and "$$", as they are; any other
// "$" is literal text.
std::string pcre2_replacement(const std::string& replace)
{
    std::string out;
    for (std::size_t i = 0; i < replace.size(); ++i) {
        if (replace[i] != '$') {
            out += replace[i];
            continue;
        }
        // A "$" at the very end sees a zero byte here and becomes a literal dollar sign.
        const char next = i + 1 < replace.size() ? replace[i + 1] : '\0';
        if (next >= '0' && next <= '9') {
            // One digit only: "$10" is group 1 and a "0".
            out += "${";
            out += next;
            out += '}';
            ++i;
        } else if (next == '$') {
            out += "$$";
            ++i;
        } else {
            // PCRE2 would read "$x" as a named group, so the dollar is doubled. "$1-$x" becomes
            // "${1}-$$x"; the character after the dollar is handled in its own turn.
            out += "$$";
        }
    }
    return out;
}

std::string pcre2_error(int code)
{
    // PCRE2 cuts a message that does not fit and still ends it with a zero byte, so the buffer can
    // be read as a C string.
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(code, message.data(), message.size());
    return reinterpret_cast<const char*>(message.data());
}

} // namespace

std::string change_case(std::string_view text, CaseChange change)
{
    switch (change) {
    case CaseChange::unchanged:
        return std::string(text);
    case CaseChange::lower:
        return mapped(text, Mapping::lower);
    case CaseChange::upper:
        return mapped(text, Mapping::upper);
    case CaseChange::first_upper:
        break;
    }
    // The whole name is lowered first, then its first letter raised, skipping digits and signs
    // before it: "01_FOO.TXT" becomes "01_Foo.txt". A name without a letter is returned lowered.
    std::string lower = mapped(text, Mapping::lower);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    const auto length = static_cast<std::int32_t>(lower.size());
    for (std::int32_t at = 0; at < length;) {
        std::int32_t next = at;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c >= 0 && u_isalpha(c)) {
            const auto begin = static_cast<std::size_t>(at);
            const auto end = static_cast<std::size_t>(next);
            std::string out = lower.substr(0, begin);
            // Built in a new string and not in place, since the upper-case form may take a
            // different number of bytes.
            append_mapped(std::string_view(lower).substr(begin, end - begin), Mapping::upper, out);
            out.append(lower, end);
            return out;
        }
        at = c >= 0 ? next : at + 1;
    }
    return lower;
}

// The compiled expression with its replacement, already in PCRE2's form.
struct RenameRulesApplier::Regex {
    Pcre2CodePtr code;
    std::string replacement;
};

RenameRulesApplier::RenameRulesApplier(const RenameRules& rules)
    : rules_(rules)
    , mask_(rules.mask)
{
    // With an empty search `regex_` stays null, and new_name then makes no replacement in either
    // mode.
    if (!rules_.regex || rules_.search.empty())
        return;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Names need not be valid UTF-8: invalid sequences simply never match.
    Pcre2CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rules_.search.data()), rules_.search.size(),
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
    if (!code) {
        // Worded as the content search words it, with where the expression went wrong.
        const auto compiled = ContentPattern::compile({rules_.search, true, true});
        // Falls back to PCRE2's own message when the second compilation reports no error.
        error_ = "Invalid regular expression: " + (compiled.error.empty() ? pcre2_error(error) : compiled.error);
        return;
    }
    // The result is not needed: without JIT code, PCRE2 matches with its interpreter.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    regex_ = std::make_unique<Regex>(Regex{std::move(code), pcre2_replacement(rules_.replace)});
}

// Defined here because destroying the unique_ptr needs the complete Regex type.
RenameRulesApplier::~RenameRulesApplier() = default;

std::string RenameRulesApplier::new_name(const RenameEntry& entry, std::size_t index) const
{
    std::string name = mask_.apply({entry.name, entry.is_dir, entry.modified, index}, rules_.counter);
    if (regex_) {
        Pcre2MatchDataPtr match(pcre2_match_data_create_from_pattern(regex_->code.get(), nullptr));
        // A first guess at the size. If it is too small, PCRE2_SUBSTITUTE_OVERFLOW_LENGTH makes
        // the call report the length needed, closing zero included, and the second attempt uses
        // exactly that.
        std::string out(name.size() + regex_->replacement.size() + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Goes in as the room available and comes back as the length written, without the
            // closing zero. The flags for unset and unknown groups make "$7" insert nothing when
            // the expression has no such group, where it would otherwise be an error.
            PCRE2_SIZE size = out.size();
            const int result = pcre2_substitute(
                regex_->code.get(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_UNKNOWN_UNSET
                    | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                match.get(), nullptr, reinterpret_cast<PCRE2_SPTR>(regex_->replacement.data()),
                regex_->replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
            if (result >= 0) {
                out.resize(size);
                name = std::move(out);
                break;
            }
            if (result != PCRE2_ERROR_NOMEMORY)
                break; // the name stays as the mask made it
            out.assign(size, '\0');
        }
    } else if (!rules_.regex && !rules_.search.empty()) {
        name = replaced_literally(name, rules_.search, rules_.replace);
    }
    // Comes last, so it also changes the replaced text and the extension.
    return change_case(name, rules_.case_change);
}

std::vector<RenamePair> renamed_pairs(const std::vector<RenameEntry>& entries, const RenameRulesApplier& rules)
{
    std::vector<RenamePair> pairs;
    if (!rules.error().empty())
        return pairs;
    pairs.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        pairs.push_back({entries[i].name, rules.new_name(entries[i], i)});
    return pairs;
}

RenamePlan plan_renames(std::vector<RenamePair> pairs, const std::vector<std::string>& folder_names,
                        std::size_t name_max)
{
    RenamePlan plan;
    plan.renames.reserve(pairs.size());
    // The keys are views of the strings inside plan.renames. All pairs are therefore moved in
    // before the maps are filled, and the names must not change while the maps are in use.
    std::unordered_map<std::string_view, std::size_t> old_names; // old name -> entry
    std::unordered_map<std::string_view, std::size_t> new_name_count;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        plan.renames.push_back({std::move(pairs[i]), {}});
    }
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        old_names.emplace(plan.renames[i].names.from, i);
        // Entries that keep their name count too. With a -> a and b -> a, both are conflicts, so
        // no entry takes a name that another one in the batch keeps.
        ++new_name_count[plan.renames[i].names.to];
    }
    // The names the batch will not free. An old name of the batch is left out, because its entry
    // will have moved away by the time the name is taken.
    std::unordered_set<std::string_view> outside;
    for (const std::string& name : folder_names)
        if (!old_names.contains(name))
            outside.insert(name);

    for (PlannedRename& rename : plan.renames) {
        const std::string& to = rename.names.to;
        std::string& conflict = rename.conflict;
        if (to.empty())
            conflict = "The new name is empty";
        else if (to.find('/') != std::string::npos)
            conflict = "The new name contains \"/\"";
        else if (to.find('\0') != std::string::npos)
            conflict = "The new name contains a NUL character";
        else if (to == "." || to == "..")
            conflict = "\"" + to + "\" cannot be a name";
        else if (to.size() > name_max)
            conflict = "The new name is longer than " + std::to_string(name_max) + " bytes";
        else if (new_name_count[to] > 1)
            conflict = "Another selected file gets the same name";
        else if (to != rename.names.from && outside.contains(to))
            conflict = "A file of this name already exists in the folder";
        if (!conflict.empty())
            ++plan.conflicts;
        else if (to != rename.names.from)
            ++plan.changes;
    }
    if (!plan.runnable())
        return plan;

    // Each entry waits for at most one other: the one whose old name it takes. Chains
    // go from their free end back; what is left are cycles, each opened by setting one
    // entry aside under a temporary name.
    const std::size_t none = plan.renames.size();
    // One slot for each entry is enough: new names are unique once no conflict is left, so at most
    // one entry takes a given old name.
    std::vector<std::size_t> waiter(plan.renames.size(), none); // the entry that takes my old name
    std::vector<bool> blocked(plan.renames.size(), false);
    std::vector<bool> done(plan.renames.size(), false);
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        const RenamePair& names = plan.renames[i].names;
        if (names.from == names.to) {
            done[i] = true;
            continue;
        }
        const auto taken = old_names.find(names.to);
        if (taken != old_names.end() && plan.renames[taken->second].names.from != plan.renames[taken->second].names.to) {
            waiter[taken->second] = i;
            blocked[i] = true;
        }
    }
    std::size_t group = 0;
    // Starts at entries whose new name is free and follows those waiting for the name just given
    // up. For a -> b and b -> c, the second is free and goes first, b -> c and then a -> b, both
    // in one group.
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        if (done[i] || blocked[i])
            continue;
        for (std::size_t at = i; at != none; at = waiter[at]) {
            plan.steps.push_back({at, plan.renames[at].names.from, plan.renames[at].names.to, group});
            done[at] = true;
        }
        ++group;
    }
    // Starts from the folder's names, so that a temporary name does not meet an existing entry.
    std::unordered_set<std::string> used(folder_names.begin(), folder_names.end());
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        if (done[i])
            continue;
        // What is left forms closed rings. For a -> b and b -> a the steps are a -> temporary, b
        // -> a, temporary -> b.
        const RenamePair& first = plan.renames[i].names;
        std::string temporary;
        do
            temporary = set_aside_name(first.from);
        while (used.contains(temporary));
        // Keeps a later cycle from drawing the same temporary name.
        used.insert(temporary);
        plan.steps.push_back({i, first.from, temporary, group, true, false});
        done[i] = true;
        // Follows the ring from the name just freed until it is back at the entry set aside, whose
        // new name is free by then.
        for (std::size_t at = waiter[i]; at != i; at = waiter[at]) {
            plan.steps.push_back({at, plan.renames[at].names.from, plan.renames[at].names.to, group});
            done[at] = true;
        }
        plan.steps.push_back({i, temporary, first.to, group, false, true});
        ++group;
    }
    return plan;
}

} // namespace qvl::jobs
