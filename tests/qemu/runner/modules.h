// SPDX-License-Identifier: GPL-2.0
// The modules of a test in the guest: the driver and the stand-ins of the
// outside modules, each DIR/NAME.ko, loaded and unloaded with the module
// system calls.
#pragma once

#include <string>
#include <vector>

namespace modules {

// The stand-ins, in load order.
const std::vector<std::string> &standins();

// The driver and the stand-ins: the modules whose code is ours.
std::vector<std::string> ours();

// Loads the module file: "" or why not.
std::string load(const std::string &path);

// Unloads the module if it is loaded: "" or why not.
std::string unload(const std::string &name);

// Loads the stand-ins from dir, stopping at the first failure: "" or why.
std::string load_standins(const std::string &dir);

// Unloads the driver, then the stand-ins in reverse order, stopping at the
// first that does not unload (the driver holds them all): "" or why.
std::string unload_all();

} // namespace modules
