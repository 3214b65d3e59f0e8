// SPDX-License-Identifier: GPL-2.0
// The state of the simulated system as the script has left it so far: the
// board's devices, whether the module is loaded, the log mask, and what
// the coprocessor answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_lines.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/tolvane_oem_glink.h"
#include "outside/pavex_log.h"

namespace from_log {

// One role's entry of a property's record.
struct entry {
	int32_t status = 0;
	int64_t value = 0;          // a number; the unique id's length
	std::vector<uint8_t> bytes; // a byte field, zero-filled to its size
};

// A device of the board.
struct node : device {
	explicit node(std::optional<int32_t> logged_role = std::nullopt) { role = logged_role; }

	bool bound = false;
	unsigned bound_at = 0; // binds so far when it was bound
};

struct system_state {
	system_state();

	void bind(node &n, bool files = true);
	void unbind(node &n);

	// Brings the coprocessor's entry to what an answer needs. Returns the
	// coproc command that does it, empty when the entry is there already;
	// why gets what the command's values stand for where the log does not
	// show them.
	std::string set(const answer &a, std::vector<std::string> *why);

	std::vector<node> nodes;
	bool loaded = false;
	unsigned binds = 0;
	unsigned mask = LOG_LEVEL_DEFAULT;
	std::array<std::array<entry, BATT_CT_ROLE_NUM>, prop_count> coproc;
};

} // namespace from_log
