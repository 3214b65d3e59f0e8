// SPDX-License-Identifier: GPL-2.0
// Writing the script: the plan's lines with their comments, and a header
// that says what the script holds.
#pragma once

#include <string>

#include "items.h"

namespace from_log {

std::string write_script(const plan &p);

} // namespace from_log
