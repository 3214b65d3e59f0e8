// SPDX-License-Identifier: GPL-2.0
// Reading the log: the driver's records out of a kernel log as the tools
// print it (util-linux dmesg in its forms, busybox dmesg, journalctl -k, a
// serial console, /dev/kmsg, battct-sim's transcripts), other drivers' and
// programs' lines around them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace from_log {

// A line after a record that may be one of its further lines or a line of
// its own, which the form of the log does not tell.
struct maybe_further {
	unsigned line;    // in the log, from 1
	std::string text; // as a further line of the record, escapes undone
};

// One record that the driver logged.
struct log_record {
	unsigned line; // where it starts in the log, from 1
	int level;     // LOG_LEVEL_ERR or LOG_LEVEL_INFO, by its tag prefix
	// What follows the tag prefix, escapes undone, with the further lines
	// that the form marks as the record's joined with '\n'.
	std::string text;
	// The lines after those that may continue it, in order: the record
	// holds the first N of them, for an N the form leaves open.
	std::vector<maybe_further> maybe;
};

struct log_reading {
	std::vector<log_record> records;
	// Lines of a scenario transcript (battct-sim's output, or the kernel
	// runner's) left out because the log also holds the kernel's own copy.
	unsigned transcript_copies = 0;
};

// A driver line is one that holds the tag prefix ("[E/sh3603] " or
// "[I/sh3603] "); whatever stands before it (a level, a timestamp, a
// journal's date and host) is its header. "\xHH" stands for the byte HH.
// A record's text goes on over the lines after it as the form prints them:
// - indented by the header's width (util-linux dmesg, journalctl): its
//   further lines for sure;
// - with the same header again (dmesg --force-prefix, the kernel's syslog
//   buffer and console), or with no header at all (a console, busybox,
//   dmesg -t): its further lines, or lines of other records with the same
//   stamp, or a program's output (maybe_further);
// - /dev/kmsg and battct-sim escape the newline: a record is one line.
// A line with another header is never a further line.
//
// Transcripts hold commands ("$ ...") and results ("= ...", "! ..."), and
// the driver's lines between them. When a log holds both a transcript and
// driver lines outside it (a console capture of the kernel stage), the
// transcript's are copies of the others and are left out.
log_reading read_log(std::istream &in);

// A tag prefix of battct_messages.h (SH_ERR_PREFIX, SH_INFO_PREFIX) with the
// driver's tag: "[E/sh3603] ".
std::string tag_prefix(const char *format);

// The bytes of a text in which "\xHH" stands for the byte HH.
std::string unescape(const std::string &text);

} // namespace from_log
