// SPDX-License-Identifier: GPL-2.0
#include "reports.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace {

const std::string kKcsanTitle = "BUG: KCSAN: ";

// Functions that make an access for their caller, which is the code at
// fault: the generic memory and string functions, lib/string.c's and arm64's
// assembly ones (also named __memcpy, __pi_memcpy). By name, not by a "str"
// prefix: strncpy_from_user() and the like are kernel code of their own, and
// vsprintf's string(), which writes formatted text, is called only by
// vsnprintf, kernel code too.
const std::set<std::string_view> kPrimitives = {
	"memcpy",      "memmove", "memset",    "memset16", "memset32",   "memset64", "memcmp",
	"bcmp",        "memchr",  "memscan",   "strcpy",   "strncpy",    "strlcpy",  "strscpy",
	"stpcpy",      "strcat",  "strncat",   "strlcat",  "strcmp",     "strncmp",  "strcasecmp",
	"strncasecmp", "strchr",  "strchrnul", "strnchr",  "strnchrnul", "strrchr",  "strlen",
	"strnlen",     "strspn",  "strcspn",   "strpbrk",  "strsep",     "strstr",   "strnstr",
};
// The sanitizers' runtime, which accesses for its caller too, by the prefix
// that follows the leading underscores: __tsan_read4, kcsan_setup_watchpoint,
// __asan_load8, kasan_check_range.
const std::string_view kSanitizerPrefixes[] = {"tsan_", "kcsan_", "asan_", "kasan_"};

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

// A kernel line without the timestamp that dmesg puts before it, "[   52.471024] ".
std::string_view message(std::string_view text)
{
	if (text.starts_with('[') && text.find("] ") != std::string_view::npos)
		text.remove_prefix(text.find("] ") + 2);
	return text;
}

// The line of "=" that closes a KCSAN report (and opens one, above its title).
bool rule(std::string_view text)
{
	text = message(text);
	const std::size_t end = text.find_last_not_of(" \t");
	return end != std::string_view::npos && end >= 20 && text.find_first_not_of('=') > end;
}

// A code address as %pS or %ps prints it: "func+0x1c/0x180 [module]",
// "func [module]", "func", or "0xffffffc008a1b2c4" where no symbol holds it.
struct symbol {
	std::string_view function, module;
};

symbol symbol_of(std::string_view text)
{
	symbol sym;
	text = text.substr(0, text.find_last_not_of(" \t") + 1);
	if (text.ends_with(']') && text.find(" [") != std::string_view::npos) {
		const std::size_t open = text.find(" [");
		sym.module = text.substr(open + 2, text.size() - open - 3);
		sym.module = sym.module.substr(0, sym.module.find(' ')); // a build id follows
		text = text.substr(0, open);
	}
	sym.function = text.substr(0, text.find("+0x"));
	return sym;
}

// A line of a stack trace, " func+0x1c/0x180 [module]"; nothing for any
// other line.
std::optional<symbol> frame_of(std::string_view text)
{
	text = message(text);
	const std::size_t begin = text.find_first_not_of(' ');
	if (begin == std::string_view::npos)
		return std::nullopt;
	text.remove_prefix(begin);
	const symbol sym = symbol_of(text);
	const bool one_word = sym.function.find(' ') == std::string_view::npos;
	if (!one_word || (text.find("+0x") == std::string_view::npos && !text.starts_with("0x")))
		return std::nullopt;
	return sym;
}

// The functions that a KCSAN title names: "BUG: KCSAN: data-race in A / B"
// (%ps), or "... in func+0x5c/0x1f0 [module]" (%pS) for a race at unknown
// origin.
std::vector<symbol> title_symbols(std::string_view title)
{
	std::vector<symbol> named;
	const std::size_t in = title.find(" in ");
	if (in == std::string_view::npos)
		return named;
	for (std::string_view rest = title.substr(in + 4);;) {
		const std::size_t slash = rest.find(" / ");
		named.push_back(symbol_of(rest.substr(0, slash)));
		if (slash == std::string_view::npos)
			return named;
		rest.remove_prefix(slash + 3);
	}
}

bool on_callers_behalf(std::string_view function)
{
	function.remove_prefix(std::min(function.find_first_not_of('_'), function.size()));
	for (const std::string_view prefix : kSanitizerPrefixes)
		if (function.starts_with(prefix))
			return true;
	if (function.starts_with("pi_"))
		function.remove_prefix(3);
	return kPrimitives.contains(function);
}

// The line that opens one access's stack: "read to 0x... of 8 bytes by task
// 61 on cpu 3:", or "race at unknown origin, with write to ...:".
bool access_line(const std::string &text)
{
	return text.find(" bytes by ") != std::string::npos && text.ends_with(':');
}

// The code that made an access: the top frame of its stack, from frame on,
// below the functions that made the access for their caller; nothing when
// the stack ends before such a frame.
std::optional<symbol> accessor(std::vector<std::string>::const_iterator frame,
			       std::vector<std::string>::const_iterator end)
{
	for (; frame != end; ++frame) {
		const std::optional<symbol> sym = frame_of(*frame);
		if (!sym || !on_callers_behalf(sym->function))
			return sym;
	}
	return std::nullopt;
}

} // namespace

const std::vector<std::string> &report_marks()
{
	static const std::vector<std::string> marks = {
		"BUG", // BUG: (KASAN's, KCSAN's, KFENCE's, sleeping in atomic context), kernel BUG at
		"Oops",
		"WARNING:", // WARN(), lockdep
		"Unknown symbol",
		"general protection",
		"CFI failure",
		"Unable to handle kernel",
		"Unexpected kernel BRK exception", // a trapping UBSAN check, before die()'s line
		"Internal error",                  // arm64's die()
		"UBSAN:",
		"KFENCE:",
		"ODEBUG",
		"suspected memory leak",
		"unreferenced object 0x", // kmemleak, verbose
		"INFO: task",             // hung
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

bool report_reader::ours(std::string_view module) const
{
	return std::find(modules_.begin(), modules_.end(), module) != modules_.end();
}

bool report_reader::race_is_ours() const
{
	for (const symbol &named : title_symbols(held_.front()))
		if (ours(named.module))
			return true;
	unsigned accesses = 0;
	for (auto line = held_.begin() + 1; line != held_.end(); ++line) {
		// Another report printed amid this one.
		if (opens_report(*line))
			return true;
		if (!access_line(*line))
			continue;
		accesses++;
		// A stack that cannot be read is no proof of innocence.
		const std::optional<symbol> made_it = accessor(line + 1, held_.end());
		if (!made_it || ours(made_it->module))
			return true;
	}
	return accesses == 0;
}

std::vector<shown_line> report_reader::judge(bool cut_short)
{
	const bool failure = cut_short || race_is_ours();
	std::vector<shown_line> lines;
	for (std::string &text : held_)
		lines.push_back({std::move(text), failure});
	held_.clear();
	open_ = open_ || failure;
	return lines;
}
