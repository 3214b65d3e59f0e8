// SPDX-License-Identifier: GPL-2.0
// The kernel log as /dev/kmsg gives it: one record per read,
// "PRIO,SEQ,USEC,FLAGS;TEXT\n" and then " KEY=VALUE" lines, TEXT escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct kmsg_record {
	int prio; // facility * 8 + level
	uint64_t seq;
	std::string text;

	int level() const { return prio & 7; }
	// Written to /dev/kmsg by a process: facility user, not kernel.
	bool from_user() const { return prio >= 8; }
};

// One record as read(2) returned it; false for anything else.
bool parse_kmsg(const char *buf, std::size_t n, kmsg_record *rec);

// Writes one record (facility user). The file is opened for each: /dev/kmsg
// rate-limits the writes of one open file. False, with errno, on failure.
bool write_kmsg(const std::string &text);

// The driver's lines carry its tag, "[E/sh3603] " or "[I/sh3603] ".
bool driver_line(const std::string &text);
