// SPDX-License-Identifier: GPL-2.0
// Writing the script: the plan's lines with their comments, and a header
// that says what the script holds.
#pragma once

#include <string>

#include "items.h"
#include "messages.h"

namespace from_log {

std::string write_script(const plan &p);

// The message as battct-sim prints a driver line: "<L>[I/sh3603] text",
// bytes below 0x20 and from 0x7f escaped.
std::string as_logged(const message &m);

} // namespace from_log
