#pragma once
// The two conversations every connection command has with the user: whether to trust a
// host key not known yet, and the outcome of a connection test.

#include "core/remote_connection.h"

#include <QString>

#include <string>

class QWidget;
class UserPrompts;

namespace qvl::ui {

// A yes/no box that names the host and its key's "SHA256:" fingerprint.
bool ask_host_key(UserPrompts& prompts, QWidget* parent, const std::string& host, const std::string& fingerprint);

// Connects, lists the folder the session starts in, disconnects, and reports either
// "Connection to {host} succeeded: {count} entries" or the failure's own description.
void test_connection_and_report(const ConnectionInfo& info, UserPrompts& prompts, QWidget* parent,
                                const QString& title);

} // namespace qvl::ui
