// SPDX-License-Identifier: GPL-2.0
// Matching lines with the driver's formats: which line of battct_messages.h
// each record is, and the values it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "battct/battct_messages.h"
#include "records.h"

namespace from_log {

enum class msg : uint8_t {
#define FROM_LOG_MSG(level, id, format) id,
	SH_BATTCT_MESSAGES(FROM_LOG_MSG)
#undef FROM_LOG_MSG
		unknown, // no format of the driver's gives the text
};

// LOG_LEVEL_ERR or LOG_LEVEL_INFO.
int level_of(msg id);

struct message {
	msg id = msg::unknown;
	unsigned line = 0; // in the log
	int level = 0;
	std::string text; // after the tag prefix, as the log holds it
	// The first %s: the function or step that logs the line; a dump's label.
	std::string name;
	// The other conversions in order, the role left out; a dump's are its
	// count and its bytes in hexadecimal.
	std::vector<std::string> args;
	std::optional<int32_t> role; // from "role=%d"
	// The text ends inside a %s that is not the name, and the conversions
	// after it are missing: printk cut the record there.
	bool cut = false;
	// How the lines after the record's were read where the form of the log
	// does not tell (empty where it does): as its further lines or not.
	std::string reading;
};

// The message of a record, and of as many of the lines that may continue
// it as explain it best: a line the driver logs whole, then one that
// printk cut, then one that no format gives; of equals, the fewest lines
// joined, but a bare header (an empty further line) joins.
message parse_message(const log_record &record);

// A line of id as the driver logs it under name for role, with its other
// conversions left as the format writes them: "sh_battct_probe probe end
// role=0", "sh_battct_read_uid succ role=%d".
std::string line_of(msg id, const std::string &name, std::optional<int32_t> role);

} // namespace from_log
