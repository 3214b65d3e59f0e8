// SPDX-License-Identifier: GPL-2.0
// The search: the commands whose lines the log holds, worked out message by
// message with the table of command_lines.h.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_lines.h"
#include "items.h"
#include "messages.h"

namespace from_log {

// The ways that a command's path may take: the command runs once per
// sequence of choices.
class choices {
public:
	unsigned pick(unsigned n);

	// To the next sequence, past the choices of the last run; false when
	// every one has been tried.
	bool next();

private:
	std::vector<unsigned> picks_, sizes_;
	std::size_t at_ = 0;
};

// The lines that some command logs: a format and the name it logs it with.
using known_lines = std::set<std::pair<msg, std::string>>;
const known_lines &every_known_line();
// Those that one kind of command logs.
const known_lines &lines_of(const command_kind &kind);

// Takes the lines of one command, in the order it logs them, from the
// messages not yet explained, its first at first. Lines of other devices,
// and lines without a role that do not fit, are passed over (other
// commands logged them at the same time); a line of the same device that
// does not fit is a mismatch, unless no command logs it. A strict trace
// passes nothing over. Up to may_lack of the command's lines may be
// missing from the log, each where it finds no line that fits; then lines
// without a role that the command's kind logs (own) are not passed over.
class trace : public driver_lines {
public:
	struct where {
		const std::vector<message> &log;
		const std::vector<bool> &used;
		std::size_t first;
	};

	trace(const where &at, std::optional<int32_t> device_role, unsigned mask, bool strict,
	      choices &c, unsigned may_lack = 0, const known_lines *own = nullptr);

	const message *line(std::initializer_list<msg> ids, const char *name,
			    const std::vector<arg> &args = {}) override;
	using driver_lines::line;
	unsigned choose(unsigned n) override { return choices_.pick(n); }

	bool took(std::size_t i) const;

	// The lines lacking, each of the device's role.
	std::vector<lacking> lacked() const;

	std::optional<int32_t> role; // the device's, once a line has shown it
	std::vector<std::size_t> taken;
	std::vector<lacking> lacks;

private:
	bool fits(const message &m, std::initializer_list<msg> ids, const char *name,
		  const std::vector<arg> &args, std::map<std::string, std::string> *bound) const;

	where at_;
	std::size_t pos_;
	unsigned mask_;
	bool strict_;
	choices &choices_;
	unsigned may_lack_;
	const known_lines *own_;
};

// Works out, message by message in log order, the command that logged each
// one (and the lines after it that the same command logged): the board
// from the probes, each coprocessor answer from the lines of its read, each
// file read and write, registration and operation of the checker, each
// unbind, bind, rmmod and insmod. What the log cannot tell gets a stated
// default and a comment. A log whose lines of one level are missing is
// replayed with that level masked. What the log does not show but its
// lines need is guessed, and said to be: a probe or a registration before
// the log starts or masked (run with the log masked), an allocation that
// failed, lines that the log lacks.
plan reconstruct(const std::vector<message> &messages);

} // namespace from_log
