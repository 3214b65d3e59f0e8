// SPDX-License-Identifier: GPL-2.0
// The chaos stage's run (battct-krun --chaos): the driver on the board's
// devices with everything at once for a given time. Readers of every file
// and writers of random and edge texts on each device, the checker's
// registration and operations on each, unbind and bind, unload and load
// every few seconds, while the coprocessor stand-in answers garbage
// (chaos_model.h) that changes every fraction of a second, with failure
// budgets and latencies. Every answer is judged as it comes, and every
// record of the kernel log; before and after, with the demo batteries,
// every file and operation must answer the same.
#pragma once

#include <string>
#include <vector>

struct chaos_plan {
	unsigned seconds;
	std::string modules;            // the directory of the .ko files
	std::vector<std::string> board; // the board's nodes
};

// Prints what it did and every answer that the driver may not give: 0 when
// there was none, the stand-ins loaded at the start and the driver not.
int run_chaos(const chaos_plan &plan);
