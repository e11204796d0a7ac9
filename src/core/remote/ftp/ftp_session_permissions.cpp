// The FTP session's permission changes: "SITE CHMOD", and whether the server offers it,
// told by "SITE HELP" or by the first refusal that says the command is unknown.

#include "core/remote/ftp/ftp_session.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qvl {
namespace {

// The mode as SITE CHMOD takes it: three octal digits, four with set-id or sticky bits.
std::string octal_text(unsigned mode)
{
    mode &= 07777;
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3) {
        const unsigned digit = (mode >> shift) & 7;
        if (shift == 9 && digit == 0)
            continue;
        text.push_back(static_cast<char>('0' + digit));
    }
    return text;
}

// 500 and 502: no such command; 504: not for this argument. Other refusals (550,
// no permission for this file) are about one entry.
bool says_not_offered(const std::string& reply)
{
    return reply.starts_with("500") || reply.starts_with("502") || reply.starts_with("504");
}

bool names_chmod(std::string_view line)
{
    std::string upper(line);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find("CHMOD") != std::string::npos;
}

} // namespace

void FtpSession::set_permissions(const std::string& path, unsigned mode)
{
    check_usable(path);
    const std::string what = "cannot change the permissions of " + path;
    std::vector<std::string> replies;
    last_reply_.clear();
    if (query({"SITE CHMOD " + octal_text(mode) + " " + path}, what, replies))
        return;
    const std::string reply = last_reply_;
    if (says_not_offered(reply))
        chmod_refusal_ = reply;
    throw std::runtime_error(what + ": the server answered \"" + reply + "\"");
}

std::optional<std::string> FtpSession::permissions_refusal()
{
    if (chmod_refusal_ || site_help_asked_)
        return chmod_refusal_;
    site_help_asked_ = true;
    std::vector<std::string> replies;
    last_reply_.clear();
    if (!query({"SITE HELP"}, "cannot ask the server for its SITE commands", replies)) {
        // A server that knows no SITE command at all has no SITE CHMOD either; one
        // without SITE HELP alone may still have it.
        if (last_reply_.starts_with("500") || last_reply_.starts_with("502"))
            chmod_refusal_ = last_reply_;
        return chmod_refusal_;
    }
    // A list of the SITE commands ("214-" and the lines after it) without CHMOD; a
    // one-line answer lists nothing and proves nothing.
    const bool listed = std::any_of(replies.begin(), replies.end(),
                                    [](const std::string& line) { return line.starts_with("214-"); });
    const bool chmod = std::any_of(replies.begin(), replies.end(), names_chmod);
    if (listed && !chmod)
        chmod_refusal_ = std::string();
    return chmod_refusal_;
}

} // namespace qvl
