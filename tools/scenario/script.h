// SPDX-License-Identifier: GPL-2.0
// The scenario language: parses each line, runs it through a backend and
// prints the echo, the driver's log lines and one result line.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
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

	// Runs every line of a stream; name is the script's in the messages
	// ("! NAME:LINE: reason").
	void run(std::istream &in, const std::string &name);

	// Runs a person's commands, each line that read_line gives (false at
	// the end of input), until `quit` or `exit`; `help` prints the commands
	// on standard error. Those three are a person's words: in a script they
	// are malformed lines.
	void interact(const std::function<bool(std::string &line)> &read_line);

	// When on, a negative result is followed by its errno name
	// ("# -19 ENODEV"), for battct-sim -v.
	void set_errno_names(bool on) { errno_names_ = on; }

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

	void start(const std::string &name);
	void run_line(const std::string &line);
	std::string location() const; // "NAME:LINE"
	std::string place() const;    // "NAME:LINE: "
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
	// The result line, after the driver's lines; ret is a kernel result
	// that the line begins with, named when errno names are on.
	void result(const std::string &text, std::optional<int64_t> ret = std::nullopt);

	backend &be_;
	std::ostream &out_;
	std::set<std::string> nodes_;
	// Undeclared nodes whose last declaration was malformed, with its location.
	std::map<std::string, std::string> refused_;
	std::vector<std::vector<uint8_t>> records_; // one per property, both entries
	bool malformed_ = false;
	bool errno_names_ = false;
	std::string file_; // the script being run, and the line being run in it
	unsigned line_ = 0;
};

// The prompt before each line a person types.
inline constexpr char kPrompt[] = "battct> ";

// Lines of a stream, each after the prompt on standard error: for a person
// without a line editor, or input that is no terminal.
std::function<bool(std::string &line)> prompted_lines(std::istream &in);

// Bytes in upper-case hexadecimal, two digits each, as the driver prints
// them in its pages.
std::string hex_upper(const uint8_t *bytes, std::size_t count);

// The page of a read as the result line shows it between its quotes.
std::string page_escape(const std::string &bytes);

// A script line as the echo and the messages show it: control bytes other
// than the tab written \xHH.
std::string line_escape(const std::string &line);

// Usage of the commands, generated from the command, property and
// operation tables, for --help and the interactive `help`.
std::string command_help();

// The key_cr enumerator's name ("KEY_PASS"), or the number.
std::string verdict_name(int32_t verdict);

// "ENODEV" for -19; empty for a number that names no error, and for any
// that is not negative (a positive result is a failure, not an errno).
std::string errno_name(int64_t err);
// "-110 ETIMEDOUT", or the number alone where errno_name gives none.
std::string error_text(int64_t err);

// A property's record (both entries) in the words of the coproc command:
// "role 0 status=0 type=7; role 1 status=0 type=7".
std::string describe_record(enum tolvane_glink_oem_property_id id,
			    const std::vector<uint8_t> &record);
// The property's name in scripts ("sn"), or its number.
std::string property_name(enum tolvane_glink_oem_property_id id);

} // namespace scenario
