// SPDX-License-Identifier: GPL-2.0
// KTAP lines on standard output, each written whole and at once, from any
// thread: the console shows them as they happen.
#pragma once

#include <mutex>
#include <string>

class ktap_output {
public:
	void line(const std::string &text);
	void diagnostic(const std::string &text) { line("# " + text); }

private:
	std::mutex lock_;
};
