// SPDX-License-Identifier: GPL-2.0
// Watches the kernel log, from its first record on, for the reports of a
// fault, as reports.h reads them. A report and the kernel's lines after it
// are shown at once, as KTAP diagnostics, in case the guest does not live to
// the end of the test; so is a KCSAN report of the kernel's own race, as a
// note that fails nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktap_output.h"
#include "reports.h"

class report_scan {
public:
	explicit report_scan(ktap_output &out);
	~report_scan();
	report_scan(const report_scan &) = delete;
	report_scan &operator=(const report_scan &) = delete;

	// Ends a stretch of time once every record logged before the call has
	// been seen, and a KCSAN report begun by then has ended: returns the
	// report lines shown in it (none without a failure), and shows those of
	// the next one at indent.
	std::vector<std::string> sync(const std::string &indent);

private:
	void watch();
	void show(const std::vector<shown_line> &lines);

	ktap_output &out_;
	int fd_;
	int stop_[2];     // closed for writing: the watcher stops
	std::mutex lock_; // guards everything below
	std::condition_variable seen_;
	report_reader reader_;
	std::string indent_;
	std::vector<std::string> shown_;
	unsigned hidden_ = 0;
	uint64_t lost_ = 0;
	uint64_t marks_ = 0;
	uint64_t seen_mark_ = 0;
	bool dead_ = false;
	std::thread thread_;
};
