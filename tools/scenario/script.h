// SPDX-License-Identifier: GPL-2.0
// The scenario language: parses each line, runs it through a backend and
// prints the echo, the driver's log lines and one result line.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "backend.h"

namespace scenario {

class engine {
public:
	// Output goes to out only; the coprocessor records start all zero.
	engine(backend &be, std::ostream &out);

	// A node that exists without a `node` line (read from a board file).
	void declare_node(const std::string &name);

	// Runs one line of a script; number is its line number there.
	void run_line(const std::string &line, unsigned number);
	// Runs every line of a stream, writing prompt (if any) to standard
	// error before each one.
	void run(std::istream &in, const char *prompt = nullptr);

	// Whether any line so far was malformed.
	bool malformed() const { return malformed_; }

	struct line_parser;

private:
	struct command {
		const char *name;
		const char *sub;  // the second word that selects this row; null: any other
		const char *args; // the arguments after them, as the help writes them
		const char *what;
		void (*run)(engine &e, line_parser &p);
	};
	static const std::vector<command> &commands();
	friend std::string command_help();

	const command &command_of(line_parser &p);
	void cmd_node(line_parser &p);
	// bind or unbind.
	void cmd_binding(line_parser &p, int (backend::*call)(const std::string &node));
	void cmd_coproc(line_parser &p);
	void cmd_coproc_fail(line_parser &p);
	void cmd_coproc_calls(line_parser &p);
	void cmd_checker_op(line_parser &p);
	void cmd_read(line_parser &p);
	void cmd_write(line_parser &p);
	void cmd_files(line_parser &p);
	void host_only(bool done, const char *command);
	const std::string &node_arg(line_parser &p);
	void result(const std::string &text);

	backend &be_;
	std::ostream &out_;
	std::set<std::string> nodes_;
	std::vector<std::vector<uint8_t>> records_; // one per property, both entries
	bool malformed_ = false;
};

// The page of a read as the result line shows it between its quotes.
std::string page_escape(const std::string &bytes);

// Usage of the commands, generated from the command, property and
// operation tables, for --help.
std::string command_help();

} // namespace scenario
