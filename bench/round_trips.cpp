// SPDX-License-Identifier: GPL-2.0
// Round trips: the service calls of the checker's whole certification flow,
// on a fresh record and again on the same record, beside the least that the
// driver's rules allow, derived step by step from those rules.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"

namespace bench {
namespace {

// The cached values; a request for one sets it ready.
enum Value : unsigned {
	IC_TYPE = 1 << 0,
	UID = 1 << 1,
	SN = 1 << 2,
	BATT_TYPE = 1 << 3, // derived from the serial number, no request of its own
	ACT_SIGN = 1 << 4,
	SOURCE = 1 << 5,
};

// What a step costs by the rules: requests it sends on every call, the
// values those requests leave ready, and the value it serves from the cache
// (requested only while not ready).
struct Rule {
	unsigned fresh;
	unsigned fills;
	unsigned serves;
};

struct Step {
	const char *name; // the operation's, or "registration"
	const char *why;
	Rule rule;
	int expect; // the operation's result
};

// Least requests of one value that is needed, given what is ready.
unsigned cost(unsigned value, unsigned *ready)
{
	if (!value || (*ready & value))
		return 0;
	*ready |= value;
	return value == BATT_TYPE ? cost(SN, ready) : 1;
}

unsigned least(const Rule &rule, unsigned *ready)
{
	*ready |= rule.fills;
	return rule.fresh + cost(rule.serves, ready);
}

// The flow in the checker's order.
const std::vector<Step> &checker_flow()
{
	static const std::vector<Step> flow = {
		{"registration", "lock and IC type, afresh on every call", {2, IC_TYPE, 0}, 0},
		{"get_ic_type", "served once ready", {0, 0, IC_TYPE}, answers().ic_type},
		{"get_ic_uuid", "served once ready", {0, 0, UID}, 0},
		{"get_batt_sn", "served once ready", {0, 0, SN}, 0},
		{"get_batt_type", "derived from the cached serial number", {0, 0, BATT_TYPE}, 0},
		{"prepare RES_CT", "unique id, afresh on every call", {1, UID, 0}, 0},
		{"prepare RES_ACT", "served once ready", {0, 0, ACT_SIGN}, 0},
		{"certification", "verdict, afresh on every call", {1, 0, 0}, 0},
		{"safe info CHARGE_CYCLES", "a constant", {0, 0, 0}, 0},
		{"safe info SPARE_PART", "served once ready", {0, 0, SOURCE}, 0},
		{"safe info CERT_READY", "the record's state", {0, 0, 0}, 0},
		{"safe info MATCH_ABILITY", "refused", {0, 0, 0}, -BATTCT_EINVAL},
	};
	return flow;
}

struct Count {
	unsigned least = 0;
	uint64_t measured = 0;
	bool failed = false;
};

// Runs the flow's steps on sh0: the registration, then the operations in
// order, twice. Per step and run, the least and the measured calls.
std::vector<std::array<Count, 2>> run_flow(const std::vector<const Step *> &steps)
{
	Board board;
	std::vector<std::array<Count, 2>> counts(steps.size());
	unsigned ready = 0;
	for (int run = 0; run < 2; run++) {
		for (size_t s = 0; s < steps.size(); s++) {
			Count &count = counts[s][run];
			const uint64_t before = host::coproc_calls();
			count.least = least(steps[s]->rule, &ready);
			if (steps[s] == &checker_flow()[0]) {
				Board::registered(board.sh0);
			} else {
				int ret = 0;
				count.failed =
					!checker_run(board.sh0, operation(steps[s]->name), &ret) ||
					ret != steps[s]->expect;
			}
			count.measured = host::coproc_calls() - before;
			host::log_take();
		}
	}
	return counts;
}

std::array<Count, 2> total(const std::vector<std::array<Count, 2>> &counts)
{
	std::array<Count, 2> sum;
	for (const auto &step : counts)
		for (int run = 0; run < 2; run++) {
			sum[run].least += step[run].least;
			sum[run].measured += step[run].measured;
			sum[run].failed |= step[run].failed;
		}
	return sum;
}

void print_total(const char *title, const std::array<Count, 2> &sum)
{
	const bool ok = sum[0].measured == sum[0].least && sum[1].measured == sum[1].least &&
			!sum[0].failed && !sum[1].failed;
	std::printf("%-26s %-40s %5u %6u   %5llu %6llu   = least %s\n", title, "", sum[0].least,
		    sum[1].least, static_cast<unsigned long long>(sum[0].measured),
		    static_cast<unsigned long long>(sum[1].measured), met(ok));
}

} // namespace

void print_round_trips()
{
	std::vector<const Step *> flow;
	for (const Step &step : checker_flow())
		flow.push_back(&step);
	const auto counts = run_flow(flow);

	std::printf(
		"\nRound trips: service calls of the checker's certification flow on sh0, first run on a\n"
		"fresh record, then the repeat run; least = what the driver's rules require.\n");
	std::printf("%-26s %-40s %5s %6s   %5s %6s\n", "step", "rule", "least", "repeat", "calls",
		    "repeat");
	for (size_t s = 0; s < flow.size(); s++) {
		std::printf("%-26s %-40s %5u %6u   %5llu %6llu%s\n", flow[s]->name, flow[s]->why,
			    counts[s][0].least, counts[s][1].least,
			    static_cast<unsigned long long>(counts[s][0].measured),
			    static_cast<unsigned long long>(counts[s][1].measured),
			    counts[s][0].failed || counts[s][1].failed ? "   unexpected result"
								       : "");
	}
	print_total("total, in this order", total(counts));

	// RES_CT first: get_ic_uuid then serves the unique id that RES_CT read.
	std::vector<const Step *> ct_first = flow;
	const auto find = [&](const char *name) {
		return std::find_if(ct_first.begin(), ct_first.end(), [&](const Step *step) {
			return std::string(step->name) == name;
		});
	};
	std::rotate(find("get_ic_uuid"), find("prepare RES_CT"), find("prepare RES_CT") + 1);
	print_total("total, RES_CT before uuid", total(run_flow(ct_first)));
}

} // namespace bench
