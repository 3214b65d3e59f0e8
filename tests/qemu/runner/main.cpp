// SPDX-License-Identifier: GPL-2.0
// battct-krun: plays scenario scripts against the driver in a running
// kernel, printing what battct-sim prints for the same scripts.
//
//   battct-krun [--node NAME]... MODULE.ko SCRIPT...
//                                    play the scripts in order in this kernel;
//                                    --node declares a node of the booted tree
//                                    that no "node" line declares (a board's)
//   battct-krun --plan SCRIPT        on the build machine: print the script's
//                                    nodes ("node NAME COMPATIBLE [ROLE]"
//                                    lines), then "skip: REASON" when the
//                                    kernel cannot play it
// Exit status as battct-sim's: 0 ran, 2 a line was malformed, 1 failure.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "kernel_backend.h"
#include "plan_backend.h"
#include "script.h"

namespace {

int plan(const char *path)
{
	std::ifstream in(path);
	if (!in) {
		std::cerr << "battct-krun: cannot open " << path << "\n";
		return 1;
	}
	plan_backend backend;
	std::ostringstream discarded;
	scenario::engine engine(backend, discarded);
	engine.run(in, path);
	for (const plan_backend::node &n : backend.nodes()) {
		std::cout << "node " << n.name << " " << n.compatible;
		if (n.role)
			std::cout << " " << *n.role;
		std::cout << "\n";
	}
	if (!backend.skip_reason().empty())
		std::cout << "skip: " << backend.skip_reason() << "\n";
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 3 && !std::strcmp(argv[1], "--plan"))
		return plan(argv[2]);
	int first = 1;
	std::vector<std::string> board;
	for (; first + 1 < argc && !std::strcmp(argv[first], "--node"); first += 2)
		board.push_back(argv[first + 1]);
	if (argc - first < 2 || argv[first][0] == '-') {
		std::cerr << "usage: battct-krun [--node NAME]... MODULE.ko SCRIPT...\n"
			     "       battct-krun --plan SCRIPT\n";
		return 1;
	}
	try {
		kernel_backend backend(argv[first]);
		scenario::engine engine(backend, std::cout);
		for (const std::string &name : board)
			engine.declare_node(name);
		for (int i = first + 1; i < argc; i++) {
			if (!std::strcmp(argv[i], "-")) {
				engine.run(std::cin, "<stdin>", isatty(0) ? "battct> " : nullptr);
				continue;
			}
			std::ifstream in(argv[i]);
			if (!in) {
				std::cerr << "battct-krun: cannot open " << argv[i] << "\n";
				return 1;
			}
			engine.run(in, argv[i]);
		}
		std::cout.flush();
		return engine.malformed() ? 2 : 0;
	} catch (const std::exception &e) {
		std::cout.flush();
		std::cerr << "battct-krun: " << e.what() << "\n";
		return 1;
	}
}
