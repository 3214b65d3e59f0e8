// SPDX-License-Identifier: GPL-2.0
// The scenario script that replays the driver's messages of a kernel log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "messages.h"

namespace from_log {

struct script {
	std::string text;
	// Messages listed as comments: text that no format of the driver's
	// gives, and lines of the driver's that no command explains there or
	// whose command's replay does not log them.
	unsigned not_understood = 0;
	unsigned not_reconstructable = 0;
	unsigned replay_additions = 0; // lines the replay logs that the log does not hold
};

// battct-sim's output of a script played in a fresh system.
using replay = std::function<std::string(const std::string &script)>;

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
//
// With play, the script is played, and at each command whose lines in the
// replay are not the log's, the log's lines that it does not log are listed
// as not reconstructable and the lines it adds are listed too.
script reconstruct(const std::vector<message> &messages, unsigned transcript_copies,
		   const replay &play = nullptr);

} // namespace from_log
