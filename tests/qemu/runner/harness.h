// SPDX-License-Identifier: GPL-2.0
// The tests of one boot, run in this kernel and told in KTAP: the boot is
// one test, whose subtests are scenario scripts (each compared with its
// expected output and with the exit status that a "# exit status: N" line
// expects, 0 by default) and the guest's stages (programs: passed when
// they exit 0, skipped when they exit 77 with the reason as their last
// line; their output is shown as diagnostics).
//
// Each test starts with the stand-ins loaded afresh and ends with every
// module unloaded; a module that does not unload fails it, and so does a
// kernel report logged while it runs. A report before the first test or
// after the last (where kmemleak, if the kernel has it, is asked for
// leaks) fails the boot.
#pragma once

#include <string>
#include <vector>

// A test as the host names it: a script with its expected output, or a
// stage's program (expected empty).
struct test_case {
	std::string name;
	std::string path;
	std::string expected;
};

struct boot_plan {
	std::string name;
	std::string modules;            // the directory of the .ko files
	std::vector<std::string> board; // as play()'s
	std::vector<test_case> tests;
};

// Prints the boot's KTAP: 0 when the boot passed, 1 otherwise.
int run_boot(const boot_plan &plan);
