// SPDX-License-Identifier: GPL-2.0
// The lines a person types at a terminal, with libedit's line editing and
// the session's history, its prompt on standard error.
#pragma once

#include <memory>
#include <string>

struct editline;
struct history;

class line_editor {
public:
	explicit line_editor(const char *program);

	// The next line, without its newline; false at the end of input.
	bool read(std::string &line);

private:
	std::unique_ptr<struct editline, void (*)(struct editline *)> editor_;
	std::unique_ptr<struct history, void (*)(struct history *)> history_;
};
