// SPDX-License-Identifier: GPL-2.0
#include "line_editor.h"

#include <cstdio>
#include <histedit.h>
#include <stdexcept>

#include "script.h"

namespace {

char *prompt(EditLine *)
{
	return const_cast<char *>(scenario::kPrompt);
}

} // namespace

line_editor::line_editor(const char *program)
	: editor_(el_init(program, stdin, stderr, stderr), el_end),
	  history_(history_init(), history_end)
{
	if (!editor_ || !history_)
		throw std::runtime_error("cannot set up line editing");
	HistEvent event;
	history(history_.get(), &event, H_SETSIZE, 1000);
	el_set(editor_.get(), EL_HIST, history, history_.get());
	el_set(editor_.get(), EL_PROMPT, prompt);
	el_set(editor_.get(), EL_EDITOR, "emacs");
	// Restores the terminal when a signal ends the program at the prompt.
	el_set(editor_.get(), EL_SIGNAL, 1);
	el_source(editor_.get(), nullptr); // the person's ~/.editrc
}

bool line_editor::read(std::string &line)
{
	int count = 0;
	const char *text = el_gets(editor_.get(), &count);
	if (!text || count <= 0) {
		std::fputc('\n', stderr); // ends the prompt's line
		return false;
	}
	line.assign(text, std::size_t(count));
	if (line.back() == '\n')
		line.pop_back();
	if (line.find_first_not_of(" \t") != std::string::npos) {
		HistEvent event;
		history(history_.get(), &event, H_ENTER, line.c_str());
	}
	return true;
}
