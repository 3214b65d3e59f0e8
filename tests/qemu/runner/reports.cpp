// SPDX-License-Identifier: GPL-2.0
#include "reports.h"

#include <algorithm>

namespace {

const std::string kKcsanTitle = "BUG: KCSAN: ";

bool opens_report(const std::string &text)
{
	// ref_module()'s allocation failed: no symbol is missing.
	if (text.find("Unknown symbol ") != std::string::npos && text.ends_with(" (err -12)"))
		return false;
	for (const std::string &mark : report_marks())
		if (text.find(mark) != std::string::npos)
			return true;
	return false;
}

// The line of "=" that closes a KCSAN report (and opens one, above its title).
bool rule(const std::string &text)
{
	const std::size_t end = text.find_last_not_of(" \t");
	return end != std::string::npos && end >= 20 && text.find_first_not_of('=') > end;
}

// The module of a code address printed with it, "func+0x1c/0x180 [module]";
// "" for any other line.
std::string module_of(const std::string &text)
{
	const std::size_t end = text.find_last_not_of(" \t");
	const std::size_t open = text.rfind(" [");
	if (end == std::string::npos || text[end] != ']' || open == std::string::npos ||
	    text.rfind("+0x", open) == std::string::npos)
		return "";
	return text.substr(open + 2, end - open - 2);
}

} // namespace

const std::vector<std::string> &report_marks()
{
	static const std::vector<std::string> marks = {
		"BUG", // BUG: (KASAN's, KCSAN's, sleeping in atomic context), kernel BUG at
		"Oops",
		"WARNING:", // WARN(), lockdep
		"Unknown symbol",
		"general protection",
		"CFI failure",
		"Unable to handle kernel",
		"Internal error", // arm64's die(): a trapping UBSAN check's BRK among them
		"UBSAN:",
		"KFENCE:",
		"ODEBUG",
		"suspected memory leak",
		"INFO: task", // hung
	};
	return marks;
}

std::vector<shown_line> report_reader::take(const std::string &text)
{
	if (!held_.empty()) {
		held_.push_back(text);
		return rule(text) ? judge(false) : std::vector<shown_line>{};
	}
	if (text.find(kKcsanTitle) != std::string::npos) {
		held_.push_back(text);
		return {};
	}
	if (open_ || opens_report(text)) {
		open_ = true;
		return {{text, true}};
	}
	return {};
}

std::vector<shown_line> report_reader::end()
{
	// Cut short, it cannot be cleared.
	std::vector<shown_line> lines = held_.empty() ? std::vector<shown_line>{} : judge(true);
	open_ = false;
	return lines;
}

bool report_reader::our_frame(const std::string &text) const
{
	return std::find(modules_.begin(), modules_.end(), module_of(text)) != modules_.end();
}

std::vector<shown_line> report_reader::judge(bool cut_short)
{
	bool ours = cut_short;
	for (const std::string &text : held_)
		ours = ours || our_frame(text);
	std::vector<shown_line> lines;
	for (std::string &text : held_)
		lines.push_back({std::move(text), ours});
	held_.clear();
	open_ = open_ || ours;
	return lines;
}
