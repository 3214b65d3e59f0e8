// SPDX-License-Identifier: GPL-2.0
// battct-sim --from-log: a kernel log in, the scenario script that replays
// it out.
#pragma once

#include <iosfwd>
#include <string>

#include "replay_check.h"

namespace from_log {

// Converts the log in, called name in diagnostics, and writes the script to
// output_path (empty: standard output), checked by playing it; diagnostics
// go to err. Returns the exit status: 0 done, 2 the log holds no line of the
// driver, 1 the script could not be written or the play failed.
int run(std::istream &in, const std::string &name, const std::string &output_path,
	const replay &play, std::ostream &err);

// The script that replays the log in, checked by playing it if play is
// given; what it could not explain and what it guessed are in the plan.
plan convert(std::istream &in, const replay &play, std::string *script);

// The options and the workflow, for --help.
const char *help();

} // namespace from_log
