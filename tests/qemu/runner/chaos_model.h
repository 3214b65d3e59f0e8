// SPDX-License-Identifier: GPL-2.0
// What the driver may answer while the coprocessor answers garbage and its
// devices come and go (the chaos stage, chaos.h): the records offered to
// it, and judgements of every access against them and against what
// happened to the device meanwhile. Each judgement is "" when the driver may
// answer so, else what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend.h"

namespace chaos {

using bytes = std::vector<uint8_t>;

// The certification properties, in the order of their ids, with the size of
// their records (both entries).
struct property {
	enum tolvane_glink_oem_property_id id;
	std::size_t size;
};
inline constexpr std::size_t kProperties = 7;
const std::array<property, kProperties> &properties();

// The garbage that a record holds: all zero (status 0, every value 0);
// random bytes (mostly failing statuses); or status 0 in both entries with
// random fields, whose IC types are often ones that register and whose
// lengths are mostly near the field's size, some a few bytes past it.
enum class garbage { zero, random, zero_status };
bytes garbage_record(const property &prop, garbage kind, std::mt19937_64 &rng);

// The records offered to the driver, in order, and the failure budgets.
// Every call is answered with a record offered by its end: one is offered
// before it reaches the coprocessor stand-in, and one at a time. Safe to
// use from several threads.
class offered {
public:
	// Where the offers stand, taken at an access's start and at its end.
	struct mark {
		std::array<std::size_t, kProperties> records{}; // offered so far
		uint64_t budgets_set = 0, budgets_spent = 0;
	};

	// A record, just before the stand-in answers with it.
	void offer(enum tolvane_glink_oem_property_id id, const bytes &record);
	// A failure budget, just before it is set; then once it is seen spent
	// or has been replaced. Calls fail only while one is left.
	void budget_set();
	void budget_spent();

	mark now() const;
	// Whether the file shows the page for the role's entry of a record
	// offered by end: the cache may hold any value fetched before.
	bool shows(const std::string &file, int role, const std::string &page,
		   const mark &end) const;
	// Whether a fetch of the property made between begin and end may fail
	// for the role: a budget was left, or a record that may have answered
	// it fails the role's entry.
	bool may_fail(enum tolvane_glink_oem_property_id id, int role, const mark &begin,
		      const mark &end) const;

private:
	mutable std::mutex lock_;
	std::array<std::vector<bytes>, kProperties> records_;
	// Per file and role: each page that a record shows, with the index of
	// the first record of its property that shows it.
	std::map<std::pair<std::string, int>, std::unordered_map<std::string, std::size_t>> pages_;
	uint64_t budgets_set_ = 0, budgets_spent_ = 0;
};

// What happened to a device during an access.
struct topology {
	bool settled;    // no change of the device (bind, unbind, load, unload) began or ended
	bool bound;      // when settled: the driver was bound to it
	bool registered; // when settled: the checker held a table of its registration
	bool probed;     // a probe of it (bind, load) ran
	bool removed;    // a removal of it (unbind, unload) ran
};

// One access of a device of a role, with the offers at its start and end.
struct access {
	int role;
	offered::mark begin, end;
	topology device;
};

// A read of a file: a page of a record offered, a failure text that a
// failing fetch explains, or an error that the device's changes explain.
std::string judge_read(const offered &offers, const access &a, const std::string &file,
		       const scenario::read_result &r);
// A write of count bytes: the whole count to a writable file, or an error
// that the device's changes or the file's mode explain.
std::string judge_write(const access &a, const std::string &file, std::size_t count, int64_t ret);
// A registration, or nullopt for a node that the checker does not list.
std::string judge_register(const offered &offers, const access &a,
			   const std::optional<scenario::register_result> &r);
// An operation, or nullopt for a node without a table.
std::string judge_op(const offered &offers, const access &a, const scenario::op_call &call,
		     const std::optional<scenario::op_result> &r);

// An operation's answer as the checker stand-in shows it.
std::string answer_text(const scenario::op_result &r);

// A record of the kernel log, its level and its text as /dev/kmsg shows it:
// a line of the driver carries its tag at its level, and one with the tag
// is one of the driver's lines.
std::string judge_log_line(int level, const std::string &text);

} // namespace chaos
