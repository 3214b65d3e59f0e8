// SPDX-License-Identifier: GPL-2.0
// battct-sim: plays scenario scripts against the driver on the host platform.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "battct_demo.h"
#include "battct_demo_board.h"
#include "from_log.h"
#include "host_backend.h"
#include "script.h"

namespace {

// Reads the command line, then either converts a kernel log through from_log::run() or plays
// scripts in one simulated system. Scripts, the built-in demo and the interactive prompt share a
// single engine and backend, so each continues in the state left by the one before. Contradictory
// options are refused before that system is created. The usage text goes to stdout for --help and
// to stderr after an unknown option.
void usage(std::ostream &out)
{
	out << "usage: battct-sim [-v] [--board FILE] [-i] [SCRIPT...]\n"
	       "       battct-sim --from-log LOG [-o FILE]\n"
	       "  SCRIPT...     run the scripts in order in one fresh system ('-' reads stdin)\n"
	       "  (none)        run the built-in demo on the demo board (tests/data/demo-board.dts)\n"
	       "  -i            then read commands interactively, with a prompt on stderr; with\n"
	       "                no script and no --board, on the demo board, the module not\n"
	       "                loaded; `help` lists the commands\n"
	       "  --board FILE  add the nodes of a .dts or .dtb before the scripts\n"
	       "  -v, --trace   also print '# ' lines: each coprocessor call with its answer or\n"
	       "                failure, each sleep, each injected fault, and the errno name of\n"
	       "                each negative result\n"
	       "  --help        print this text\n"
	       "exit status: 0 ran, 2 a line was malformed, 1 internal failure\n"
	    << from_log::help() << "\n"
	    << scenario::command_help();
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> scripts;
	std::string board, log, output;
	bool interactive = false;
	bool trace = false;
	// An option that needs a value matches only if one follows. A trailing "--board" therefore
	// falls through to the unknown option branch.
	for (int i = 1; i < argc; i++) {
		if (!std::strcmp(argv[i], "--help")) {
			usage(std::cout);
			return 0;
		} else if (!std::strcmp(argv[i], "-i")) {
			interactive = true;
		} else if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--trace")) {
			trace = true;
		} else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
			board = argv[++i];
		} else if (!std::strcmp(argv[i], "--from-log") && i + 1 < argc) {
			log = argv[++i];
		} else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
			output = argv[++i];
		} else if (argv[i][0] == '-' && argv[i][1] != '\0') {
			// A lone "-" does not get here; it is kept as a script name that stands for stdin.
			std::cerr << "battct-sim: unknown option " << argv[i] << "\n";
			usage(std::cerr);
			return 1;
		} else {
			scripts.push_back(argv[i]);
		}
	}
	if (!log.empty() && scripts.empty() && !interactive && board.empty())
		return from_log::run(
			log, output, [](const std::string &script) { return play_on_host(script); },
			std::cerr);
	// Also catches -o without --from-log, since output is then set while log is empty.
	if (!log.empty() || !output.empty()) {
		std::cerr << "battct-sim: --from-log takes a log alone, and -o goes with it\n";
		return 1;
	}
	if (scripts.empty() && !interactive && !board.empty()) {
		std::cerr << "battct-sim: --board needs a script or -i\n";
		return 1;
	}

	try {
		host_backend backend;
		scenario::engine engine(backend, std::cout);
		// Set up before the board is loaded and the first script runs, but after the backend,
		// whose constructor resets the host.
		if (trace) {
			backend.trace();
			engine.set_errno_names(true);
		}
		const bool demo = scripts.empty() && !interactive;
		// The demo, and -i alone, run on the demo board.
		const bool demo_board = scripts.empty() && board.empty();
		std::vector<std::string> nodes;
		if (!board.empty())
			nodes = backend.load_board(board);
		else if (demo_board)
			nodes = backend.load_board(battct_demo_board_dtb, "the demo board");
		// The engine did not add these nodes itself, so it has to be told their names before a
		// script refers to them.
		for (const std::string &name : nodes)
			engine.declare_node(name);
		if (demo) {
			std::istringstream in{std::string(battct_demo_scn)};
			engine.run(in, "demo.scn");
		}
		for (const std::string &path : scripts) {
			if (path == "-") {
				engine.run(std::cin, "<stdin>");
				continue;
			}
			std::ifstream in(path);
			// Checked only when its turn comes, so the scripts before it have already run and
			// printed.
			if (!in) {
				std::cerr << "battct-sim: cannot open " << path << "\n";
				return 1;
			}
			engine.run(in, path);
		}
		if (interactive) {
			if (demo_board) {
				std::cerr << "battct-sim: on the demo board, nodes";
				for (const std::string &name : nodes)
					std::cerr << " " << name;
				std::cerr
					<< "; the module is not loaded; help lists the commands\n";
			}
			engine.run(std::cin, "<stdin>", "battct> ");
		}
		std::cout.flush();
		// Covers all input played, including lines typed at the prompt.
		return engine.malformed() ? 2 : 0;
	} catch (const std::exception &e) {
		// Puts the output so far ahead of the error message when both streams go to the same
		// place.
		std::cout.flush();
		std::cerr << "battct-sim: " << e.what() << "\n";
		return 1;
	}
}
