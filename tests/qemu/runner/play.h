// SPDX-License-Identifier: GPL-2.0
// Plays scenario scripts against the driver in this kernel.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Plays the scripts in order through one engine ("-" reads standard input,
// with a prompt on a terminal); board names the nodes of the booted tree
// that no "node" line declares. Returns the exit status as battct-sim's:
// 0 every line ran, 2 a line was malformed, 1 a failure, with why.
int play(const std::string &module, const std::vector<std::string> &board,
	 const std::vector<std::string> &scripts, std::ostream &out, std::string *why);
