// SPDX-License-Identifier: GPL-2.0
// Watches the kernel log, from its first record on, for the reports of a
// fault, as reports.h reads them, in stretches of time: a test's, or one
// outside the tests. In a test's stretch a report and the kernel's lines
// after it are shown at once, as KTAP diagnostics, in case the guest does
// not live to the end of the test; so is a KCSAN report of the kernel's own
// race, as a note that fails nothing. Outside the tests they are held for
// the caller, who shows them as the boot's.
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
	struct stretch {
		bool failed = false;           // a report of ours came in it
		std::vector<std::string> held; // its diagnostics, if not shown as they came
	};

	explicit report_scan(ktap_output &out);
	~report_scan();
	report_scan(const report_scan &) = delete;
	report_scan &operator=(const report_scan &) = delete;

	// Ends a stretch once every record logged before the call has been
	// seen, and a KCSAN report begun by then has ended, and returns it; the
	// next one is a test's (its lines shown as they come) when in_test.
	stretch sync(bool in_test);

private:
	void watch();
	void show(const std::vector<shown_line> &lines);
	void emit(const std::string &text);

	ktap_output &out_;
	int fd_;
	int stop_[2];     // closed for writing: the watcher stops
	std::mutex lock_; // guards everything below
	std::condition_variable seen_;
	report_reader reader_;
	bool in_test_ = false;
	stretch current_;
	unsigned shown_ = 0;
	unsigned hidden_ = 0;
	uint64_t lost_ = 0;
	uint64_t marks_ = 0;
	uint64_t seen_mark_ = 0;
	bool dead_ = false;
	std::thread thread_;
};
