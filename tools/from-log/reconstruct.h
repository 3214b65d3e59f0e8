// SPDX-License-Identifier: GPL-2.0
// The scenario script that replays the driver's messages of a kernel log.
#pragma once

#include <string>
#include <vector>

#include "messages.h"

namespace from_log {

struct script {
	std::string text;
	// Messages listed as comments: text that no format of the driver's
	// gives, and lines of the driver's that no command explains there.
	unsigned not_understood = 0;
	unsigned not_reconstructable = 0;
};

// Works out, message by message in log order, the command that logged each
// one (and the lines after it that the same command logged): the board
// from the probes, each coprocessor answer from the lines of its read, each
// file read and write, registration and operation of the checker, each
// unbind, bind, rmmod and insmod. What the log cannot tell gets a stated
// default and a comment. Commands that the log implies but does not show
// (a probe or a registration before the log starts, or masked) run with the
// log masked, and a log whose lines of one level are missing is replayed
// with that level masked, so that the replay prints the driver lines that
// the log holds.
script reconstruct(const std::vector<message> &messages, unsigned transcript_copies);

} // namespace from_log
