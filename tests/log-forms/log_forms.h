// SPDX-License-Identifier: GPL-2.0
// Kernel logs as the tools print them, for the tests of battct-sim
// --from-log: the driver's lines of a run, each given a stamp, among other
// drivers' lines at the same stamps, in the form of util-linux dmesg (with
// -T or --force-prefix), journalctl -k or a serial console.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace log_forms {

enum class form { dmesg, dmesg_ctime, force_prefix, journal, console };

// "dmesg", "dmesg-T", "force-prefix", "journal" or "console".
std::optional<form> form_named(const std::string &name);

// The records of lines ("<L>text" as battct-sim prints them, "\x0a" for a
// newline in the text) as the form prints them. Every other record shares
// its stamp with the one before; after every third comes another driver's
// line at its stamp, and after the first another driver's record of three
// lines. The console also shows a shell's lines, and ends lines with CR LF.
std::string print(const std::vector<std::string> &lines, form f);

} // namespace log_forms
