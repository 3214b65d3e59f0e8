// SPDX-License-Identifier: GPL-2.0
// CPU: what the driver costs besides waiting for the coprocessor, with an
// instant coprocessor and one thread, each beside a reference measured in
// the same run: an uncontended lock and unlock of the platform mutex that
// the record uses, or a plain snprintf of the
// same output. The handlers and operations are called as the kernel and the
// checker call them, without the host's own sysfs and checker bookkeeping.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace bench {
namespace {

// Logged records are taken out of the host's ring every so many calls, with
// the timer paused.
constexpr unsigned kDrainEvery = 1024;
// Each figure is the fastest of short repetitions: on a shared machine the
// other load only ever adds time.
constexpr int kRepetitions = 9;
constexpr double kMinTime = 0.05;

void repeated(benchmark::internal::Benchmark *b)
{
	b->Repetitions(kRepetitions)
		->MinTime(kMinTime)
		->ComputeStatistics("min",
				    [](const std::vector<double> &v) {
					    return *std::min_element(v.begin(), v.end());
				    })
		->ReportAggregatesOnly(true);
}

template <class Call> void measure(benchmark::State &state, bool info, Call call)
{
	unsigned n = 0;
	for (auto _ : state) {
		call();
		if (info && ++n % kDrainEvery == 0) {
			state.PauseTiming();
			host::log_take();
			state.ResumeTiming();
		}
	}
	host::log_take();
}

// ---- references -------------------------------------------------------------

// The lock that the record's lock is: the platform's mutex, taken and let go
// through the same kernel services the driver calls.
void ref_lock(benchmark::State &state)
{
	static struct battct_os_lock_key key;
	struct battct_os_mutex lock;
	battct_os_mutex_init(&lock, "ref", &key);
	for (auto _ : state) {
		battct_os_mutex_lock(&lock);
		battct_os_mutex_unlock(&lock);
	}
	battct_os_mutex_destroy(&lock);
}

// "label:" and two upper-case digits per byte, then a newline.
int hex_page(char *page, const char *label, const uint8_t *bytes, unsigned count)
{
	int len = std::snprintf(page, BATTCT_OS_PAGE_SIZE, "%s:", label);
	for (unsigned i = 0; i < count; i++)
		len += std::snprintf(page + len, BATTCT_OS_PAGE_SIZE - len, "%02X", bytes[i]);
	page[len++] = '\n';
	return len;
}

// Each file's page as the board's answers give it, formatted by snprintf.
struct File {
	const char *name;
	int (*page)(char *page);
};

const File kFiles[] = {
	{"ic_type",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "ic type : %d\n", answers().ic_type);
	 }},
	{"uid",
	 [](char *p) { return hex_page(p, "uid", answers().uid.data(), answers().uid.size()); }},
	{"batt_type",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "batt type : %s\n",
				      answers().batt_type.c_str());
	 }},
	{"sn",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "sn : %s\n", answers().sn.c_str());
	 }},
	{"auth",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "auth : %d\n", answers().auth != 0);
	 }},
	{"actsig",
	 [](char *p) {
		 return hex_page(p, "act_sign", answers().act_sign.data(),
				 answers().act_sign.size());
	 }},
	{"org_spar",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "source : %d\n", answers().mark);
	 }},
	{"actsig_lock",
	 [](char *p) {
		 return std::snprintf(p, BATTCT_OS_PAGE_SIZE, "act sign lock : %d\n",
				      answers().lock);
	 }},
};

void ref_page(benchmark::State &state, const File &file)
{
	static char page[BATTCT_OS_PAGE_SIZE];
	for (auto _ : state) {
		benchmark::DoNotOptimize(file.page(page));
		benchmark::ClobberMemory();
	}
}

// The line of the signature's dump, as the reader logs it.
int dump_line(char *line, size_t size)
{
	int len = std::snprintf(line, size, "%s-%u:", "ract_sign", SH_ACT_SIGN_LEN);
	for (unsigned i = 0; i < SH_ACT_SIGN_LEN; i++)
		len += std::snprintf(line + len, size - len, " %02x", answers().act_sign[i]);
	return len;
}

void ref_line(benchmark::State &state)
{
	char line[512];
	for (auto _ : state) {
		benchmark::DoNotOptimize(dump_line(line, sizeof(line)));
		benchmark::ClobberMemory();
	}
}

// ---- the driver ------------------------------------------------------------------

struct device_attribute *attr_of(const char *file)
{
	for (size_t row = 0; row < SH_SYSFS_ATTR_NUM; row++)
		if (!std::strcmp(g_sh_sysfs_fld_tbl[row].name, file))
			return reinterpret_cast<struct device_attribute *>(
				g_sh_sysfs_attr_group.attrs[row]);
	std::abort();
}

// An operation whose value the cache holds.
void cached(benchmark::State &state, const char *name, bool info)
{
	Board board(info);
	const struct batt_ct_ops ops = Board::registered(board.sh0);
	const Operation &op = operation(name);
	op.call(ops, board.sh0);
	measure(state, info, [&] { benchmark::DoNotOptimize(op.call(ops, board.sh0)); });
}

void read_file(benchmark::State &state, const File &file, bool info)
{
	Board board(info);
	struct device *dev = battct_os_pdev_dev(board.sh0);
	struct device_attribute *attr = attr_of(file.name);
	static char page[BATTCT_OS_PAGE_SIZE];
	static char expected[BATTCT_OS_PAGE_SIZE];
	const int len = file.page(expected);

	if (sh_battct_sysfs_show(dev, attr, page) != len || std::memcmp(page, expected, len)) {
		state.SkipWithError("the page differs from its reference");
		return;
	}
	measure(state, info, [&] {
		benchmark::DoNotOptimize(sh_battct_sysfs_show(dev, attr, page));
		benchmark::ClobberMemory();
	});
}

void write_sn(benchmark::State &state, bool info)
{
	Board board(info);
	struct device *dev = battct_os_pdev_dev(board.sh0);
	struct device_attribute *attr = attr_of("sn");
	measure(state, info, [&] {
		benchmark::DoNotOptimize(
			sh_battct_sysfs_store(dev, attr, answers().sn.c_str(), SH_SN_ASC_LEN));
	});
}

void bin2asc(benchmark::State &state, bool info)
{
	Board board(info);
	uint8_t asc[SH_SN_ASC_LEN + 1];
	measure(state, info, [&] {
		benchmark::DoNotOptimize(
			sh_battct_sn_bin2asc(answers().sn_bin.data(), SH_SN_BIN_LEN, asc));
		benchmark::ClobberMemory();
	});
}

void asc2bin(benchmark::State &state, bool info)
{
	Board board(info);
	uint8_t bin[SH_SN_BIN_LEN];
	const auto *asc = reinterpret_cast<const uint8_t *>(answers().sn.c_str());
	measure(state, info, [&] {
		benchmark::DoNotOptimize(sh_battct_sn_asc2bin(asc, bin, SH_SN_BIN_LEN));
		benchmark::ClobberMemory();
	});
}

void dump(benchmark::State &state, bool info)
{
	Board board(info);
	char line[512];
	dump_line(line, sizeof(line));
	sh_battct_dump_bin("ract_sign", answers().act_sign.data(), SH_ACT_SIGN_LEN);
	const auto logged = host::log_take();
	if (info && (logged.size() != 1 || logged[0].text != std::string("[I/sh3603] ") + line)) {
		state.SkipWithError("the dump differs from its reference");
		return;
	}
	const uint8_t *sign = answers().act_sign.data();
	measure(state, info, [&] { sh_battct_dump_bin("ract_sign", sign, SH_ACT_SIGN_LEN); });
}

// ---- the table -------------------------------------------------------------------

struct Row {
	std::string key;
	std::string title;
	// Measured right before the row, so that both see the machine alike.
	std::function<void(benchmark::State &)> reference;
	const char *ref_title;
	std::function<void(benchmark::State &, bool info)> run;
	double goal; // at most this many references with the level off; 0: none
};

constexpr double kGoalCached = 1.5;
constexpr double kGoalActsigToIcType = 2.0;

std::vector<Row> rows()
{
	std::vector<Row> rows;
	for (const char *op : {"get_ic_type", "get_ic_uuid", "get_batt_sn", "get_batt_type",
			       "prepare RES_ACT", "safe info SPARE_PART"})
		rows.push_back({std::string("cached/") + op, std::string("cached ") + op, ref_lock,
				"lock+unlock",
				[op](auto &state, bool info) { cached(state, op, info); },
				kGoalCached});
	for (const File &file : kFiles)
		rows.push_back({std::string("read/") + file.name, std::string("read ") + file.name,
				[&file](auto &state) { ref_page(state, file); }, "snprintf page",
				[&file](auto &state, bool info) { read_file(state, file, info); },
				0});
	rows.push_back({"write/sn", "write sn", ref_lock, "lock+unlock", write_sn, 0});
	rows.push_back({"codec/bin2asc", "sn_bin2asc", ref_lock, "lock+unlock", bin2asc, 0});
	rows.push_back({"codec/asc2bin", "sn_asc2bin", ref_lock, "lock+unlock", asc2bin, 0});
	rows.push_back({"dump", "dump ract_sign (60 bytes)", ref_line, "snprintf line", dump, 0});
	return rows;
}

const std::vector<Row> &table()
{
	static const std::vector<Row> table = rows();
	return table;
}

const Result *find(const Results &results, const std::string &name)
{
	const auto it = results.find(name);
	return it == results.end() || !it->second.error.empty() ? nullptr : &it->second;
}

} // namespace

void register_cpu()
{
	for (const Row &row : table()) {
		repeated(benchmark::RegisterBenchmark((row.key + "/ref").c_str(), row.reference));
		for (bool info : {true, false})
			repeated(benchmark::RegisterBenchmark(
				(row.key + (info ? "/on" : "/off")).c_str(), row.run, info));
	}
}

void print_cpu(const Results &results)
{
	std::printf(
		"\nCPU: ns per call, instant coprocessor, one thread, the fastest of %d repetitions;\n"
		"x = ns / the reference's ns, measured right before it.\n",
		kRepetitions);
	std::printf("%-28s %-14s %7s   %9s %6s   %9s %6s   %s\n", "case", "reference", "ref ns",
		    "info on", "x", "info off", "x", "goal");
	for (const Row &row : table()) {
		const Result *ref = find(results, row.key + "/ref");
		std::printf("%-28s %-14s %7.1f", row.title.c_str(), row.ref_title,
			    ref ? ref->ns : 0.0);
		double off_ratio = 0;
		for (bool info : {true, false}) {
			const Result *result = find(results, row.key + (info ? "/on" : "/off"));
			if (!result || !ref) {
				std::printf("   %16s", "not measured");
				continue;
			}
			const double ratio = result->ns / ref->ns;
			std::printf("   %9.1f %6.2f", result->ns, ratio);
			if (!info)
				off_ratio = ratio;
		}
		if (row.goal && off_ratio)
			std::printf("   <= %.1f off %s", row.goal, met(off_ratio <= row.goal));
		std::printf("\n");
	}
	const Result *actsig = find(results, "read/actsig/off");
	const Result *ic_type = find(results, "read/ic_type/off");
	if (actsig && ic_type) {
		const double ratio = actsig->ns / ic_type->ns;
		std::printf("%-28s %-14s %7.1f   %9s %6s   %9.1f %6.2f   <= %.1f %s\n",
			    "read actsig", "read ic_type", ic_type->ns, "", "", actsig->ns, ratio,
			    kGoalActsigToIcType, met(ratio <= kGoalActsigToIcType));
	}
}

} // namespace bench
