// SPDX-License-Identifier: GPL-2.0
// The host benchmarks of the driver core: overlap of concurrent callers,
// round trips of the checker's flow, and the CPU cost of what the driver
// does besides waiting for the coprocessor. Prints the host part of the
// table that bench/run shows.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "board.h"

namespace bench {

namespace {

// Keeps every run's figures for the table instead of printing them.
class Collector : public benchmark::BenchmarkReporter {
public:
	explicit Collector(Results *results) : results_(results) {}

	bool ReportContext(const Context &) override { return true; }

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const auto &run : runs) {
			// Of repeated runs the fastest counts.
			if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min")
				continue;
			Result &result = (*results_)[run.run_name.function_name];
			if (run.error_occurred) {
				result.error = run.error_message;
				continue;
			}
			result.ns = run.GetAdjustedRealTime() *
				    benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
				    benchmark::GetTimeUnitMultiplier(run.time_unit);
			for (const auto &[name, counter] : run.counters)
				result.counters[name] = counter.value;
		}
	}

private:
	Results *results_;
};

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	bench::answers();
	bench::register_overlap();
	bench::register_cpu();

	bench::Results results;
	bench::Collector collector(&results);
	benchmark::RunSpecifiedBenchmarks(&collector);
	benchmark::Shutdown();

	bench::print_overlap(results);
	bench::print_round_trips();
	bench::print_cpu(results);
	return 0;
}
