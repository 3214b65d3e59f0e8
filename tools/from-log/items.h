// SPDX-License-Identifier: GPL-2.0
// The script as the search works it out: its lines, each with what it
// explains and what it guesses, for the replay's check and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"

namespace from_log {

// A line that a command logs and the log lacks: its formats (one of them),
// name and role.
struct lacking {
	std::vector<msg> ids;
	std::string name;
	std::optional<int32_t> role;
};

// A line of the script with the comments above it.
struct item {
	std::vector<std::string> comments; // prose, wrapped
	// Set when the line stands for something that the log does not show:
	// what it stands for, and what else would explain the log's lines.
	std::string guessed;
	// Lines quoted whole below the comments: what each one is, and the line.
	std::vector<std::pair<std::string, std::string>> quotes;
	std::string verb; // empty for comments alone
	std::optional<std::size_t> node;
	std::string args;
	bool declare = false; // "node NODE COMPATIBLE role=ROLE"
	// The log's messages that the command makes the driver log, in order.
	std::vector<std::size_t> explains;
	// Lines that the command logs and the log lacks.
	std::vector<lacking> lacks;
};

struct plan {
	std::vector<item> items;
	std::vector<std::optional<int32_t>> roles; // of each declared node, as logged
	unsigned lines = 0;                        // of the driver's in the log
	unsigned transcript_copies = 0;
	// Messages quoted as comments: text that no format of the driver's
	// gives, and lines that no command explains there or whose command's
	// replay does not log them.
	unsigned not_understood = 0;
	unsigned not_reconstructable = 0;
	unsigned replay_additions = 0; // lines the replay logs that the log does not hold

	unsigned guesses() const
	{
		unsigned n = 0;
		for (const item &i : items)
			n += !i.guessed.empty();
		return n;
	}
};

} // namespace from_log
