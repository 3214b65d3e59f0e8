// SPDX-License-Identifier: GPL-2.0
// Overlap: N threads released together against a coprocessor whose every
// call takes a real latency L. The driver takes its lock only to commit, so
// its callers should finish in about one L; beside it the same calls under
// one lock held across each whole call, the usual coarse driver pattern.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "board.h"

namespace bench {
namespace {

constexpr unsigned kLatencyUs = 5000;
constexpr int kRounds = 20;
constexpr int kThreads[] = {1, 2, 4, 8, 16};
constexpr double kGoalWallL = 1.2;

// N threads that make their calls together, once per round.
class Crew {
public:
	Crew(unsigned n, std::function<void(unsigned)> work)
		: start_(n + 1), done_(n + 1), work_(std::move(work))
	{
		for (unsigned i = 0; i < n; i++)
			threads_.emplace_back([this, i] {
				for (;;) {
					start_.arrive_and_wait();
					if (stop_)
						return;
					work_(i);
					done_.arrive_and_wait();
				}
			});
	}

	~Crew()
	{
		stop_ = true;
		start_.arrive_and_wait();
		for (auto &t : threads_)
			t.join();
	}

	// Seconds from the release to the return of the last call.
	double round()
	{
		const auto t0 = std::chrono::steady_clock::now();
		start_.arrive_and_wait();
		done_.arrive_and_wait();
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}

private:
	std::barrier<> start_;
	std::barrier<> done_;
	std::function<void(unsigned)> work_;
	std::atomic<bool> stop_{false};
	std::vector<std::thread> threads_;
};

bool checker_ok(struct platform_device *pdev, const char *name)
{
	int ret = -1;
	return checker_run(pdev, operation(name), &ret) && ret == 0;
}

// The operations that find their value not ready on a fresh record after
// its registration (which leaves the IC type cached), and the two that the
// driver's rules send afresh on every call.
constexpr const char *kColdOps[] = {
	"get_ic_uuid",          "get_batt_type",  "get_batt_sn",   "prepare RES_ACT",
	"safe info SPARE_PART", "prepare RES_CT", "certification",
};

struct Case {
	const char *key;
	const char *title;
	void (*prepare)(Board &board);   // once, before the first round
	void (*make_cold)(Board &board); // before each round, not timed
	bool (*call)(Board &board, unsigned thread);
	bool one_request; // concurrent callers should share one service call
};

void nothing(Board &) {}

void register_sh0(Board &board)
{
	Board::registered(board.sh0);
}

// The write by which the checker asks for the serial number again.
void clear_sn_ready(Board &board)
{
	if (!checker_ok(board.sh0, "set CERT_READY"))
		std::abort();
}

// A fresh record: the device is unbound and bound again, then registered.
void rebind_sh0(Board &board)
{
	if (host::unbind(board.sh0) || host::bind(board.sh0))
		std::abort();
	Board::registered(board.sh0);
}

// Thread i reads file i mod 8, of sh0 for the first eight threads and of sh1
// for the next: sixteen different files.
bool read_file(Board &board, unsigned i)
{
	struct platform_device *pdev = i / SH_SYSFS_ATTR_NUM ? board.sh1 : board.sh0;
	return host::sysfs_read(pdev, g_sh_sysfs_fld_tbl[i % SH_SYSFS_ATTR_NUM].name, nullptr) > 0;
}

const Case kCases[] = {
	{"same_file", "same file (ic_type)", nothing, nothing,
	 [](Board &board, unsigned) { return host::sysfs_read(board.sh0, "ic_type", nullptr) > 0; },
	 false},
	{"different_files", "different files", nothing, nothing, read_file, false},
	{"same_op_cold", "same op cold (get_batt_sn)", register_sh0, clear_sn_ready,
	 [](Board &board, unsigned) { return checker_ok(board.sh0, "get_batt_sn"); }, true},
	{"different_ops_cold", "different ops cold", nothing, rebind_sh0,
	 [](Board &board, unsigned i) {
		 return checker_ok(board.sh0, kColdOps[i % std::size(kColdOps)]);
	 },
	 false},
};

std::string name_of(const Case &c, bool coarse, int n)
{
	return std::string("overlap/") + c.key + (coarse ? "/coarse/" : "/driver/") +
	       std::to_string(n);
}

void run_case(benchmark::State &state, const Case &c, bool coarse, unsigned n)
{
	Board board;
	host::coproc_set_latency_us(kLatencyUs);
	// A retry would sleep for real and show in the wall time.
	host::set_real_sleep(true);
	c.prepare(board);

	std::mutex coarse_lock;
	std::atomic<unsigned> failed{0};
	Crew crew(n, [&](unsigned i) {
		std::unique_lock guard(coarse_lock, std::defer_lock);
		if (coarse)
			guard.lock();
		if (!c.call(board, i))
			failed++;
	});

	const uint64_t slept = host::clock_ms();
	uint64_t calls = 0;
	for (auto _ : state) {
		c.make_cold(board);
		host::log_take();
		const uint64_t before = host::coproc_calls();
		state.SetIterationTime(crew.round());
		calls += host::coproc_calls() - before;
	}
	host::set_real_sleep(false);
	if (failed)
		state.SkipWithError("a call failed");
	else if (host::clock_ms() != slept)
		state.SkipWithError("a request was retried");
	state.counters["calls"] =
		static_cast<double>(calls) / static_cast<double>(state.iterations());
	// For readers of --benchmark_out, who need L for wall/L.
	state.counters["latency_us"] = kLatencyUs;
}

} // namespace

void register_overlap()
{
	for (const Case &c : kCases)
		for (bool coarse : {false, true})
			for (int n : kThreads)
				benchmark::RegisterBenchmark(name_of(c, coarse, n).c_str(),
							     run_case, c, coarse, n)
					->Iterations(kRounds)
					->UseManualTime()
					->Unit(benchmark::kMillisecond);
}

void print_overlap(const Results &results)
{
	const double latency_ns = kLatencyUs * 1e3;

	std::printf(
		"\nOverlap: N threads released together, service call latency L = %.0f ms, %d rounds each.\n"
		"coarse = the same calls under one std::mutex held across each whole call.\n",
		kLatencyUs / 1e3, kRounds);
	std::printf("%-28s %3s  %8s %8s   %8s %8s   %s\n", "case", "N", "wall/L", "calls", "coarse",
		    "calls", "goal at N=16");
	for (const Case &c : kCases) {
		for (int n : kThreads) {
			const auto driver = results.find(name_of(c, false, n));
			const auto coarse = results.find(name_of(c, true, n));
			std::printf("%-28s %3d", n == kThreads[0] ? c.title : "", n);
			for (const auto &it : {driver, coarse}) {
				const char *gap = it == driver ? "  " : "   ";
				if (it == results.end() || !it->second.error.empty())
					std::printf("%s%17s", gap,
						    it == results.end() ? "not run"
									: it->second.error.c_str());
				else
					std::printf("%s%8.2f %8.1f", gap,
						    it->second.ns / latency_ns,
						    it->second.counters.at("calls"));
			}
			if (n == 16 && driver != results.end() && driver->second.error.empty()) {
				const double wall_l = driver->second.ns / latency_ns;
				std::printf("   wall/L <= %.1f %s", kGoalWallL,
					    met(wall_l <= kGoalWallL));
				if (c.one_request)
					std::printf("; 1 call %s",
						    met(driver->second.counters.at("calls") == 1));
			}
			std::printf("\n");
		}
	}
}

} // namespace bench
