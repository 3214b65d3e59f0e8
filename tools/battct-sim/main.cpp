// SPDX-License-Identifier: GPL-2.0
// battct-sim: plays scenario scripts against the driver on the host platform.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "battct_demo.h"
#include "battct_demo_board.h"
#include "from_log.h"
#include "host_backend.h"
#include "line_editor.h"
#include "script.h"

namespace {

// What a malformed line and a wrong call exit with.
constexpr int kMalformed = 2;

const char kUsage[] =
	"usage: battct-sim [-v] [--board FILE] [-i] [SCRIPT...] | --from-log LOG [-o FILE]\n";

void help(std::ostream &out)
{
	out << kUsage
	    << "  SCRIPT...     run the scripts in order in one fresh system ('-' reads stdin)\n"
	       "  (none)        run the built-in demo on the demo board (tests/data/demo-board.dts)\n"
	       "  -i            then read commands interactively, with a prompt on stderr, line\n"
	       "                editing and history at a terminal; with no script and no\n"
	       "                --board, on the demo board, the module not loaded; `help` lists\n"
	       "                the commands, `quit` or `exit` leaves\n"
	       "  --board FILE  add the nodes of a .dts or .dtb before the scripts\n"
	       "  -v, --trace   also print '# ' lines: each coprocessor call with its answer or\n"
	       "                failure, each sleep, each injected fault, and the errno name of\n"
	       "                each negative result\n"
	       "  --help        print this text\n"
	       "exit status: 0 ran, 2 a line was malformed or the call was wrong (an unknown\n"
	       "option, a file that cannot be read), 1 internal failure\n"
	    << from_log::help() << "\n"
	    << scenario::command_help();
}

// A call that says no clear thing to do: why, the usage and where to read on.
int wrong_call(const std::string &why)
{
	std::cerr << "battct-sim: " << why << "\n"
		  << kUsage << "Try 'battct-sim --help' for more information.\n";
	return kMalformed;
}

// Opens a file that the call names; false, with the reason told, when it
// cannot be read.
bool open_named(std::ifstream &in, const std::string &path)
{
	in.open(path);
	const int err = !in ? errno : std::filesystem::is_directory(path) ? EISDIR : 0;
	if (err)
		std::cerr << "battct-sim: cannot open " << path << ": " << std::strerror(err)
			  << "\n";
	return !err;
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> scripts;
	std::string board, log, output;
	bool interactive = false;
	bool trace = false;
	const struct {
		const char *option;
		std::string *value;
		const char *what;
	} valued[] = {{"--board", &board, "FILE"},
		      {"--from-log", &log, "LOG"},
		      {"-o", &output, "FILE"}};
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		const auto *option = std::find_if(std::begin(valued), std::end(valued),
						  [&](const auto &o) { return arg == o.option; });
		if (arg == "--help") {
			help(std::cout);
			return 0;
		} else if (arg == "-i") {
			interactive = true;
		} else if (arg == "-v" || arg == "--trace") {
			trace = true;
		} else if (option != std::end(valued)) {
			if (i + 1 == argc)
				return wrong_call(arg + " needs a " + option->what);
			*option->value = argv[++i];
		} else if (arg.size() > 1 && arg[0] == '-') {
			return wrong_call("unknown option " + arg);
		} else {
			scripts.push_back(arg);
		}
	}
	if (!log.empty() && scripts.empty() && !interactive && board.empty()) {
		std::ifstream log_file;
		if (log != "-" && !open_named(log_file, log))
			return kMalformed;
		return from_log::run(
			log == "-" ? std::cin : log_file, log == "-" ? "standard input" : log,
			output, [](const std::string &script) { return play_on_host(script); },
			std::cerr);
	}
	if (!log.empty() || !output.empty())
		return wrong_call("--from-log takes a log alone, and -o goes with it");
	if (scripts.empty() && !interactive && !board.empty())
		return wrong_call("--board needs a script or -i");

	// Every file opens before anything runs.
	std::ifstream board_file;
	if (!board.empty() && !open_named(board_file, board))
		return kMalformed;
	std::vector<std::ifstream> files; // of the scripts but "-", in order
	for (const std::string &path : scripts)
		if (path != "-" && !open_named(files.emplace_back(), path))
			return kMalformed;

	try {
		host_backend backend;
		scenario::engine engine(backend, std::cout);
		if (trace) {
			backend.trace();
			engine.set_errno_names(true);
		}
		const bool demo = scripts.empty() && !interactive;
		// The demo, and -i alone, run on the demo board.
		const bool demo_board = scripts.empty() && board.empty();
		std::vector<std::string> nodes;
		if (!board.empty()) {
			try {
				nodes = backend.load_board(board);
			} catch (const scenario::backend_error &e) {
				std::cerr << "battct-sim: " << e.what() << "\n";
				return kMalformed;
			}
		} else if (demo_board)
			nodes = backend.load_board(battct_demo_board_dtb, "the demo board");
		for (const std::string &name : nodes)
			engine.declare_node(name);
		if (demo) {
			std::istringstream in{std::string(battct_demo_scn)};
			engine.run(in, "demo.scn");
		}
		auto file = files.begin();
		for (const std::string &path : scripts)
			engine.run(path == "-" ? std::cin : *file++,
				   path == "-" ? "<stdin>" : path);
		if (interactive) {
			if (demo_board) {
				std::cerr << "battct-sim: on the demo board, nodes";
				for (const std::string &name : nodes)
					std::cerr << " " << name;
				std::cerr << "; the module is not loaded\n";
			}
			if (isatty(STDIN_FILENO)) {
				line_editor editor("battct-sim");
				engine.interact(
					[&](std::string &line) { return editor.read(line); });
			} else {
				engine.interact(scenario::prompted_lines(std::cin));
			}
		}
		std::cout.flush();
		return engine.malformed() ? kMalformed : 0;
	} catch (const std::exception &e) {
		std::cout.flush();
		std::cerr << "battct-sim: " << e.what() << "\n";
		return 1;
	}
}
