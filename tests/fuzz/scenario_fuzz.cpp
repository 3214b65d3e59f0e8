// SPDX-License-Identifier: GPL-2.0
// Scenario scripts into battct-sim's engine and host backend. Input: the
// script's text, played in a fresh simulated system.
//
// Nothing throws (a backend failure would be the simulator's exit 1). The
// output is a block per command: its echo, the driver's lines (each with
// its tag, every byte printable), then exactly one result line. Echoes and
// messages hold no control byte but the tab. A malformed line is reported
// with its script's name and its own line number, in order, and makes the
// run malformed; a read's result shows as many page bytes as it says,
// escaped.
#include <cstring>
#include <sstream>

#include "fuzz_support.h"
#include "host_backend.h"
#include "script.h"

namespace {

using battct_fuzz::split_lines;

bool printable(const std::string &text)
{
	for (unsigned char c : text)
		if (c < 0x20 || c >= 0x7f)
			return false;
	return true;
}

bool no_control(const std::string &text)
{
	for (unsigned char c : text)
		if ((c < 0x20 && c != '\t') || c == 0x7f)
			return false;
	return true;
}

bool starts_with(const std::string &text, const char *prefix)
{
	return text.rfind(prefix, 0) == 0;
}

// The page bytes of a read's result `N "PAGE"`, escapes undone; false when
// the text does not have that form.
bool page_bytes(const std::string &result, long *count, std::size_t *bytes)
{
	const std::size_t quote = result.find(" \"");
	if (quote == std::string::npos || result.back() != '"')
		return false;
	*count = std::strtol(result.c_str(), nullptr, 10);
	*bytes = 0;
	for (std::size_t i = quote + 2; i + 1 < result.size(); i++, ++*bytes) {
		if (result[i] != '\\')
			continue;
		FUZZ_CHECK(i + 2 < result.size());
		i += result[i + 1] == 'x' ? 3 : 1;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string script(reinterpret_cast<const char *>(data), size);
	const std::vector<std::string> input = split_lines(script);

	std::ostringstream out;
	bool malformed;
	{
		host_backend backend;
		scenario::engine engine(backend, out);
		std::istringstream in(script);
		engine.run(in, "input");
		malformed = engine.malformed();
	}

	const std::vector<std::string> output = split_lines(out.str());
	bool reported = false;
	unsigned last_reported = 0;
	for (std::size_t i = 0; i < output.size();) {
		const std::string &echo = output[i++];
		FUZZ_CHECK(starts_with(echo, "$ ") && echo.size() > 2 && no_control(echo));
		while (i < output.size() && starts_with(output[i], "<")) {
			const std::string &line = output[i++];
			FUZZ_CHECK(starts_with(line, "<3>[E/sh3603] ") ||
				   starts_with(line, "<6>[I/sh3603] "));
			FUZZ_CHECK(printable(line));
		}
		FUZZ_CHECK(i < output.size());
		const std::string &result = output[i++];
		if (starts_with(result, "! input:")) {
			char *end;
			const unsigned number = std::strtoul(result.c_str() + 8, &end, 10);
			FUZZ_CHECK(number > last_reported && number <= input.size());
			FUZZ_CHECK(scenario::line_escape(input[number - 1]).find(echo.substr(2)) !=
				   std::string::npos);
			FUZZ_CHECK(std::strncmp(end, ": ", 2) == 0 && end[2] != '\0');
			FUZZ_CHECK(no_control(result));
			last_reported = number;
			reported = true;
			continue;
		}
		FUZZ_CHECK(starts_with(result, "= "));
		long count;
		std::size_t bytes;
		if (starts_with(echo, "$ read ") && page_bytes(result.substr(2), &count, &bytes)) {
			FUZZ_CHECK(count > 0 && count <= BATTCT_OS_PAGE_SIZE &&
				   bytes == static_cast<std::size_t>(count));
			FUZZ_CHECK(printable(result));
		}
	}
	FUZZ_CHECK(malformed == reported);
	return 0;
}
