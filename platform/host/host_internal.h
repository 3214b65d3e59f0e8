// SPDX-License-Identifier: GPL-2.0
// Kernel objects of the host platform and the hooks that reset() uses; shared
// by the host sources only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host.h"

struct device_node {
	host::node_desc desc;
};

// The host's attribute file record: the driver's declaration of the file.
struct device_attribute {
	const struct battct_os_attr *attr;
};

struct device {
	struct platform_device *pdev;
	// Written at probe and remove while handlers may read it.
	std::atomic<void *> drvdata{nullptr};
};

struct platform_device {
	std::string name;
	struct device dev;
	std::unique_ptr<struct device_node> of_node; // null for a device without a node
	// The driver that took the device; guarded by the bus lock.
	const struct battct_os_platform_driver *driver = nullptr;
};

namespace host::detail {

// Unloads the module, unregisters every driver and drops every device.
void reset_bus();
void reset_sysfs();
void reset_checker();
void reset_coproc();
void reset_kernel();

} // namespace host::detail
