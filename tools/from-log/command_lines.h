// SPDX-License-Identifier: GPL-2.0
// What each command of a script makes the driver log, line by line: the
// one place where the converter knows the driver's paths. Each entry says
// its lines to a driver_lines, which matches them with a log's (the search)
// or with what the host driver logs (the tests), and tells where the path
// forks; the entry learns from the lines it is given what the coprocessor
// answered and what was written.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "battct/battct_core.h"
#include "outside/pavex_batt_aut_checker.h"
#include "messages.h"

namespace from_log {

// The properties, in the scenario language's words.
enum prop_id : unsigned { ic_type, sn, uid, act_sign, original_mark, auth, act_lock, prop_count };

struct prop_info {
	const char *name;   // "coproc PROP"
	const char *field;  // its value's field
	std::size_t bytes;  // the size of a byte field; 0 for a number
	const char *reader; // the driver's reader of it
	msg glink_fail;     // the reader's line once every attempt has failed
};

extern const prop_info kProps[prop_count];

// A number that the lines do not show but whose outcome they do: the value
// that the coprocessor's entry holds if holds() accepts it, else fallback.
struct outcome {
	bool (*holds)(int64_t value);
	int64_t fallback;
	std::string why; // of the fallback: "an SH366003 matches"
};

// What a command's lines tell of one role's entry of a property.
struct answer {
	answer(prop_id prop, int32_t role) : prop(prop), role(role) {}

	prop_id prop;
	int32_t role;
	bool fails = false; // every attempt fails
	std::optional<int32_t> fail_ret;
	std::optional<int32_t> status = 0; // unknown: status_outcome
	std::optional<outcome> status_outcome;
	std::optional<int64_t> value; // unknown: value_outcome, or the entry's stands
	std::optional<outcome> value_outcome;
	std::optional<std::vector<uint8_t>> bytes;
	bool uid_too_long = false; // a length above the field's size
};

// What a device's driver holds that decides what a command logs.
struct device {
	std::optional<int32_t> role; // as logged; unknown after an allocation failure
	bool files = false;          // its attribute files exist
	bool table = false;          // the checker holds a table from its registration
	bool uid_ready = false;
	bool sn_ready = false;
	bool batt_type_ready = false;
	bool act_sig_ready = false;
	bool source_ready = false;
};

// What a line's conversion must be.
struct arg {
	enum kind { any, bind, equal } kind;
	std::string text; // the variable that takes the value, or the value
};

arg any();
arg var(std::string name);
arg is(std::string value);

// The lines of one command, said in the order the driver logs them.
class driver_lines {
public:
	virtual ~driver_lines() = default;

	// The command's next line, one of ids, logged under name, with args
	// for its conversions (role left out); null when the log does not show
	// it (its level is masked, or the log lacks it). Throws when the lines
	// cannot be the command's.
	virtual const message *line(std::initializer_list<msg> ids, const char *name,
				    const std::vector<arg> &args = {}) = 0;

	// Which of n ways the path goes on.
	virtual unsigned choose(unsigned n) = 0;

	const message *line(msg id, const char *name, const std::vector<arg> &args = {})
	{
		return line({id}, name, args);
	}

	const message *dump(const char *label, const arg &bytes)
	{
		return line(msg::DUMP, label, {any(), bytes});
	}

	// The value that a variable took, if a line showed it.
	std::optional<std::string> text(const std::string &name) const;
	std::optional<int64_t> number(const std::string &name) const;

	// What the lines tell so far.
	std::vector<answer> answers;
	std::vector<std::string> notes;

protected:
	std::map<std::string, std::string> vars_;
};

// The lines do not fit the command.
struct mismatch {};

// A command as a script writes it: "read" "uid" makes "read sh0 uid".
struct command {
	std::string verb; // the words before the node
	std::string args; // after it
};

struct command_kind {
	bool needs_table; // an operation of the checker's table
	bool needs_files; // a read or write of an attribute file
	std::function<void(driver_lines &, device &, command &)> run;
};

// Every command that logs a line while the device is bound.
const std::vector<command_kind> &command_kinds();

// The lines of one probe.
struct probe_result {
	enum outcome { bound, no_files, bad_role, no_memory } outcome = bound;

	bool binds() const { return outcome == bound || outcome == no_files; }
	bool needs_fault() const { return outcome == no_files || outcome == no_memory; }
};

// The answer that a registration needs to match: an SH366003-class IC.
answer matching_ic_type(int32_t role);

void probe_lines(driver_lines &t, probe_result &r);
void remove_lines(driver_lines &t);

// Whether probe admits the role: one with a response entry.
bool good_role(std::optional<int32_t> role);

bool is_probe_line(msg id);
bool is_remove_line(msg id);

// The bytes of "A1B2".
std::vector<uint8_t> bytes_of(const std::string &hex);

} // namespace from_log
