// SPDX-License-Identifier: GPL-2.0
// What of the kernel's log reports a fault, and whose fault it is: the one
// classifier of kernel lines, used by the log scan of a boot's tests and by
// battct-krun --reports for the stages that read the log themselves.
//
// A report opens on a line with one of report_marks(); it and every line
// after it are shown, as a failure, until the stretch of time ends. Not a
// report: a load that failed an allocation naming the symbol it was
// resolving, "Unknown symbol X (err -12)".
//
// A KCSAN report is held until its closing rule, then judged whole, as the
// kernel's developers judge one: the code at fault is the function that made
// an access, not its callers. It is ours, a failure, when the code that made
// either access is in one of our modules (the access's top frame, or the
// first frame under the generic memory and string functions and the
// sanitizers' own that make an access for their caller), when its title
// names a function of ours, when it was cut short or a stack of it cannot be
// read, or when another report's line stands among its lines. Else it is
// the kernel's own race, shown as a note, even where our functions called
// the code that raced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What in a kernel line opens a report.
const std::vector<std::string> &report_marks();

struct shown_line {
	std::string text;
	bool failure; // a report of ours; else a note on the kernel's own race
};

class report_reader {
public:
	// modules: ours (the driver and the stand-ins), as frames name them.
	explicit report_reader(std::vector<std::string> modules) : modules_(std::move(modules)) {}

	// The lines to show for the next kernel line.
	std::vector<shown_line> take(const std::string &text);
	// Ends the stretch: a report still held was cut short, and is shown.
	std::vector<shown_line> end();
	// A KCSAN report is open and not yet judged.
	bool holding() const { return !held_.empty(); }

private:
	bool ours(std::string_view module) const;
	bool race_is_ours() const;
	std::vector<shown_line> judge(bool cut_short);

	std::vector<std::string> modules_;
	std::vector<std::string> held_;
	bool open_ = false; // a failure was shown in this stretch: the rest follows it
};
