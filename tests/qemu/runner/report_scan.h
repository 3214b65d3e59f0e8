// SPDX-License-Identifier: GPL-2.0
// Watches the kernel log, from its first record on, for the reports of a
// fault: Oops, BUG (KASAN's too), warnings (lockdep's too), kCFI, the object
// debugger, leaks, hung tasks, unknown symbols. A report and the kernel's
// lines after it are shown at once, as KTAP diagnostics, in case the guest
// does not live to the end of the test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktap_output.h"

// What in a kernel line opens a report.
const std::vector<std::string> &report_marks();

class report_scan {
public:
	explicit report_scan(ktap_output &out);
	~report_scan();
	report_scan(const report_scan &) = delete;
	report_scan &operator=(const report_scan &) = delete;

	// Ends a stretch of time once every record logged before the call has
	// been seen: returns the kernel lines shown in it (none without a
	// report), and shows those of the next one at indent.
	std::vector<std::string> sync(const std::string &indent);

private:
	void watch();
	void take(const std::string &text);

	ktap_output &out_;
	int fd_;
	int stop_[2];     // closed for writing: the watcher stops
	std::mutex lock_; // guards everything below
	std::condition_variable seen_;
	std::string indent_;
	std::vector<std::string> shown_;
	unsigned hidden_ = 0;
	uint64_t lost_ = 0;
	uint64_t marks_ = 0;
	uint64_t seen_mark_ = 0;
	bool dead_ = false;
	std::thread thread_;
};
