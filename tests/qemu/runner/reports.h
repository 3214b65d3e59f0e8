// SPDX-License-Identifier: GPL-2.0
// What of the kernel's log reports a fault, and whose fault it is: the one
// classifier of kernel lines, used by the log scan of a boot's tests and by
// battct-krun --reports for the stages that read the log themselves.
//
// A report opens on a line with one of report_marks(); it and every line
// after it are shown, as a failure, until the stretch of time ends. Not a
// report: a load that failed an allocation naming the symbol it was
// resolving, "Unknown symbol X (err -12)". A KCSAN report is held until its
// closing rule, then judged whole: a failure when a frame of either access
// (or the title, or a reordered access) is in one of our modules, or when it
// was cut short; else the kernel's own race, shown as a note.
#pragma once

#include <string>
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
	bool our_frame(const std::string &text) const;
	std::vector<shown_line> judge(bool cut_short);

	std::vector<std::string> modules_;
	std::vector<std::string> held_;
	bool open_ = false; // a failure was shown in this stretch: the rest follows it
};
