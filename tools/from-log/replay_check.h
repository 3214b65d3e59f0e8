// SPDX-License-Identifier: GPL-2.0
// The replay's check: the script played, and its lines held against the
// log's, command by command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "items.h"
#include "messages.h"

namespace from_log {

// battct-sim's output of a script played in a fresh system.
using replay = std::function<std::string(const std::string &script)>;

// Plays the plan's script and lists, at each command whose lines in the
// replay are not the log's, the log's lines that it does not log (as not
// reconstructable) and the lines it adds, but for those that the command
// was guessed to log where the log lacks them.
void check_replay(plan &p, const std::vector<message> &log, const replay &play);

} // namespace from_log
