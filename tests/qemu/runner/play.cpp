// SPDX-License-Identifier: GPL-2.0
#include "play.h"

#include <fstream>
#include <iostream>
#include <unistd.h>

#include "kernel_backend.h"
#include "script.h"

int play(const std::string &module, const std::vector<std::string> &board,
	 const std::vector<std::string> &scripts, std::ostream &out, std::string *why)
{
	try {
		kernel_backend backend(module);
		scenario::engine engine(backend, out);
		for (const std::string &name : board)
			engine.declare_node(name);
		for (const std::string &script : scripts) {
			if (script == "-") {
				if (isatty(STDIN_FILENO))
					engine.interact(scenario::prompted_lines(std::cin));
				else
					engine.run(std::cin, "<stdin>");
				continue;
			}
			std::ifstream in(script);
			if (!in) {
				*why = "cannot open " + script;
				return 1;
			}
			engine.run(in, script);
		}
		return engine.malformed() ? 2 : 0;
	} catch (const std::exception &e) {
		*why = e.what();
		return 1;
	}
}
