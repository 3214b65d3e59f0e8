// SPDX-License-Identifier: GPL-2.0
// Reads the driver's lines back out of a kernel log as people capture it:
// dmesg with or without timestamps, dmesg -r, journalctl -k, a serial
// console, /dev/kmsg; other drivers' lines around them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace from_log {

// One line that the driver logged.
struct log_record {
	unsigned line; // where it starts in the log, from 1
	int level;     // LOG_LEVEL_ERR or LOG_LEVEL_INFO, by its tag prefix
	// What follows the tag prefix, escapes undone; the lines of a record
	// that the log printed apart are joined again with '\n'.
	std::string text;
};

struct log_reading {
	std::vector<log_record> records;
	// Lines of a scenario transcript (battct-sim's output, or the kernel
	// runner's) left out because the log also holds the kernel's own copy.
	unsigned transcript_copies = 0;
};

// A driver line is one that holds the tag prefix ("[E/sh3603] " or
// "[I/sh3603] "): whatever stands before it (a level, a timestamp, a
// journal's date and host) is the line's prefix. A line without the tag
// continues the record above it when it repeats that record's prefix with
// its timestamp (as dmesg prints a record with a newline in it) or stands
// indented by the prefix's width (as journalctl does). "\xHH" stands for
// the byte HH, as /dev/kmsg escapes bytes.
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
