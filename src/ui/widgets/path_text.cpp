/*
 * Handles paths purely as text: split makes an absolute flag and a list of components, the public
 * functions change or compare these, and join writes them back. Symbolic links are not followed,
 * so "link/.." folds to "." wherever the link leads.
 */
#include "ui/widgets/path_text.h"

#include <vector>

namespace qvl::ui {

namespace {

struct Parts {
    bool absolute = false;
    std::vector<std::string> components; // without "." and without empty ones
};

Parts split(const std::string& path)
{
    Parts parts;
    parts.absolute = !path.empty() && path.front() == '/';
    std::size_t start = 0;
    // After a trailing "/" start equals the size, and substr gives an empty component, which is
    // dropped. The last component moves start past the size and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".")
            parts.components.push_back(std::move(component));
        start = end + 1;
    }
    return parts;
}

std::string join(const Parts& parts)
{
    std::string text = parts.absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.components.size(); ++i) {
        if (i > 0)
            text += '/';
        text += parts.components[i];
    }
    return text.empty() ? "." : text;
}

} // namespace

std::string lexical_parent(const std::string& path)
{
    Parts parts = split(path);
    if (!parts.components.empty())
        parts.components.pop_back();
    return join(parts);
}

std::string normalize_path(const std::string& path)
{
    Parts parts = split(path);
    Parts folded{parts.absolute, {}};
    for (auto& component : parts.components) {
        // Only a real name is folded away. In "../../a" the second ".." must not cancel the first,
        // since each climbs one level.
        if (component == ".." && !folded.components.empty() && folded.components.back() != "..")
            folded.components.pop_back();
        else if (component == ".." && folded.absolute && folded.components.empty())
            continue; // "/.." is "/"
        else
            folded.components.push_back(std::move(component));
    }
    return join(folded);
}

bool same_components(const std::string& a, const std::string& b)
{
    // Components are compared without folding: "a//b/" equals "a/b", but "a/../b" differs from
    // "b".
    const Parts left = split(a);
    const Parts right = split(b);
    return left.absolute == right.absolute && left.components == right.components;
}

} // namespace qvl::ui
