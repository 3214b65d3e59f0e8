// SPDX-License-Identifier: GPL-2.0
// The tests of one boot, run in this kernel and told in KTAP as the kernel's
// selftests tell theirs: a plan, then one result per test, then the boot's
// own diagnostics and a "Totals:" line, whose error count is the boot's
// failures outside its tests. The tests, named as the host names them, are
// scenario scripts (each compared with its expected output and exit status)
// and the guest's stages (programs: passed when they exit 0, skipped when
// they exit 77 with the reason as their last line; their output is shown as
// diagnostics).
//
// Each test starts with the stand-ins loaded afresh and ends with every
// module unloaded; a module that does not unload fails it, and so does a
// kernel report logged while it runs. A report before the first test or
// after the last (where kmemleak, if the kernel has it, is asked for
// leaks) is an error of the boot, shown with its diagnostics.
#pragma once

#include <string>
#include <vector>

// A test as the host names it: a script with its expected output and exit
// status, or a stage's program (expected empty).
struct test_case {
	std::string name;
	std::string path;
	std::string expected;
	int status = 0;
};

struct boot_plan {
	std::string modules;            // the directory of the .ko files
	std::vector<std::string> board; // as play()'s
	std::vector<test_case> tests;
};

// Prints the boot's KTAP: 0 when every test passed and there was no
// error, 1 otherwise.
int run_boot(const boot_plan &plan);
