// SPDX-License-Identifier: GPL-2.0
// The board every benchmark runs on, and the results that the table is
// printed from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "sh366003_battct.h"

namespace bench {

// Two batteries on the demo board (tests/data/demo-board.dts), the module
// loaded and the coprocessor answering as tests/data/batteries.scn says.
// The information level is on or off.
class Board {
public:
	explicit Board(bool info = true);
	~Board();
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	// The device's table after a registration that the checker made.
	static struct batt_ct_ops registered(struct platform_device *pdev);

	struct platform_device *sh0;
	struct platform_device *sh1;
};

// What sh0 answers on that board, as its files show it. The first call
// builds a board of its own, so it comes before any other board exists.
struct Answers {
	int32_t ic_type;
	std::vector<uint8_t> sn_bin;
	std::string sn;        // unpacked
	std::string batt_type; // derived from sn
	std::vector<uint8_t> uid;
	std::vector<uint8_t> act_sign;
	int32_t mark;
	int32_t auth;
	int32_t lock;
};
const Answers &answers();

// A checker operation with the arguments that the benchmarks give it.
struct Operation {
	const char *name;
	int (*call)(const struct batt_ct_ops &ops, struct platform_device *pdev);
};
// By name: get_ic_type (its type as the result), get_ic_uuid, get_batt_sn,
// get_batt_type, "prepare RES_CT", "prepare RES_ACT", certification,
// "safe info X" for each selector X of get_batt_safe_info, and
// "set CERT_READY", the write by which the checker asks for the serial
// number again. Aborts on any other name.
const Operation &operation(const char *name);
// Calls it from the device's table as the checker does, counted as in
// flight; false when the device has no table.
bool checker_run(struct platform_device *pdev, const Operation &op, int *ret);

// Figures of one benchmark: real time per iteration in nanoseconds (manual
// time where the benchmark measures it) and its counters.
struct Result {
	double ns = 0;
	std::map<std::string, double> counters;
	std::string error; // set when the benchmark could not measure
};
using Results = std::map<std::string, Result>;

// The sections of the table. The benchmarks are registered before the run
// and printed from its results; the round trips only count calls.
void register_overlap();
void print_overlap(const Results &results);
void print_round_trips();
void register_cpu();
void print_cpu(const Results &results);

// "met" or "not met" for a goal beside a figure.
inline const char *met(bool ok)
{
	return ok ? "met" : "NOT MET";
}

} // namespace bench
