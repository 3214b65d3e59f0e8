// SPDX-License-Identifier: GPL-2.0
#include "log_forms.h"

#include <cstdio>

namespace log_forms {

namespace {

// printed() reads lines[0] unconditionally, so a record needs at least one line, even if that line
// is empty.
struct record {
	std::string header;             // of the first line
	std::vector<std::string> lines; // the text's lines
};

// "<6>a\x0ab": the text's lines, "a" and "b"; other escapes stay.
std::vector<std::string> text_lines(const std::string &line)
{
	// Without a '>', find gives npos and npos + 1 wraps to 0, so the whole line is kept.
	const std::string text = line.substr(line.find('>') + 1);
	std::vector<std::string> lines{""};
	for (std::size_t i = 0; i < text.size(); i++) {
		if (text.compare(i, 4, "\\x0a") == 0) {
			lines.emplace_back();
			// The loop's own increment skips the fourth character of the escape.
			i += 3;
		} else {
			lines.back() += text[i];
		}
	}
	return lines;
}

// The header of a record logged at micros since boot.
std::string header(form f, unsigned long long micros)
{
	// The hour is fixed at 13 and minutes wrap at 60; 1000137 micros gives "[    1.000137] " or
	// 13:00:01.
	char text[64];
	const unsigned long long seconds = micros / 1000000;
	switch (f) {
	case form::dmesg_ctime:
		std::snprintf(text, sizeof(text), "[Sun Jan  3 13:%02llu:%02llu 2027] ",
			      seconds / 60 % 60, seconds % 60);
		break;
	case form::journal:
		std::snprintf(text, sizeof(text),
			      "Jan 03 13:%02llu:%02llu phone kernel: ", seconds / 60 % 60,
			      seconds % 60);
		break;
	case form::dmesg:
	case form::force_prefix:
	case form::console:
		std::snprintf(text, sizeof(text), "[%5llu.%06llu] ", seconds, micros % 1000000);
		break;
	}
	return text;
}

std::string printed(const record &r, form f)
{
	const char *end = f == form::console ? "\r\n" : "\n";
	std::string out = r.header + r.lines[0] + end;
	// Continuation lines repeat the header under force_prefix, start bare on the console, and are
	// otherwise indented by the header's width, 15 spaces for "[    1.000000] ".
	for (std::size_t k = 1; k < r.lines.size(); k++) {
		if (f == form::force_prefix)
			out += r.header;
		else if (f != form::console)
			out += std::string(r.header.size(), ' ');
		out += r.lines[k] + end;
	}
	return out;
}

} // namespace

// Names match exactly, case included; any other gives nullopt.
std::optional<form> form_named(const std::string &name)
{
	static const std::pair<const char *, form> names[] = {
		{"dmesg", form::dmesg},
		{"dmesg-T", form::dmesg_ctime},
		{"force-prefix", form::force_prefix},
		{"journal", form::journal},
		{"console", form::console},
	};
	for (const auto &[n, f] : names)
		if (name == n)
			return f;
	return std::nullopt;
}

std::string print(const std::vector<std::string> &lines, form f)
{
	static const char *const others[] = {
		"usb 1-1: new high-speed USB device number 2 using xhci-hcd",
		"[I/chg] charger online type=3",
		"wlan0: associated with 02:00:00:00:01:00",
	};
	unsigned long long micros = 1000000;
	std::string out = printed({header(f, micros), {"Booting Linux on physical CPU 0x0"}}, f);
	for (std::size_t n = 0; n < lines.size(); n++) {
		// Time moves only at odd n, so neighbours share a stamp: n = 1 and 2 both get 1.000137, n
		// = 3 and 4 get 1.000274.
		if (n % 2)
			micros += 137;
		const std::string at = header(f, micros);
		out += printed({at, text_lines(lines[n])}, f);
		if (n == 0)
			out += printed({at,
					{"mmc0: new HS200 MMC card at address 0001",
					 "  vendor 0x15", "  name ABCDEF"}},
				       f);
		// Foreign records follow n = 2, 5, 8 and then rotate again, under the stamp of the line
		// before them.
		if (n % 3 == 2)
			out += printed({at, {others[n / 3 % 3]}}, f);
		// Shell text mixed into the console carries no header; it first appears after n = 4.
		if (f == form::console && n % 5 == 4)
			out += "battct# cat /sys/devices/platform/sh0/sn\r\nsn : 0123456789ABCDEF\r\n";
	}
	return out;
}

} // namespace log_forms
