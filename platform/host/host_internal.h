// SPDX-License-Identifier: GPL-2.0
// Kernel objects of the host platform and the hooks that reset() uses; shared
// by the host sources only.
#pragma once

#include <memory>
#include <string>

#include "host.h"

struct device_node {
	host::node_desc desc;
};

struct device {
	struct platform_device *pdev;
	// A plain pointer, as the kernel has it: the driver's accessors publish
	// and read it with release and acquire, the bus writes it while no
	// handler of the device runs.
	void *driver_data = nullptr;
};

struct platform_device {
	std::string name;
	struct device dev;
	std::unique_ptr<struct device_node> of_node; // null for a device without a node
	// The driver that took the device; guarded by the bus lock.
	struct platform_driver *driver = nullptr;
};

namespace host::detail {

// Unloads the module, unregisters every driver and drops every device.
void reset_bus();
void reset_sysfs();
void reset_checker();
void reset_coproc();
void reset_kernel();

// Hands an event to the trace sink, if one is set; tracing() tells whether
// an event that is costly to make is wanted.
bool tracing();
void trace(const trace_event &event);

} // namespace host::detail
