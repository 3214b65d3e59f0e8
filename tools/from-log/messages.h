// SPDX-License-Identifier: GPL-2.0
// The driver's lines read as its messages: which format of
// battct_messages.h each one is, and the values it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "battct/battct_messages.h"
#include "log_reader.h"

namespace from_log {

enum class msg : uint8_t {
#define FROM_LOG_MSG(level, id) id,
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
};

message parse_message(const log_record &record);

} // namespace from_log
