// SPDX-License-Identifier: GPL-2.0
// The platform bus: devices made from device-tree nodes, drivers matched on
// compatible strings, probe in device order and remove in reverse order of
// probing, and the module entry and exit of the driver under test.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <strings.h>

#include "battct/battct_core.h"
#include "host_internal.h"

namespace {

struct {
	// Serialises binding as the kernel's device and driver locks do; held
	// across probe and remove.
	std::mutex lock;
	std::vector<std::unique_ptr<platform_device>> devices;
	std::vector<platform_driver *> drivers;
	std::vector<platform_device *> bound; // in probe order
} g_bus;

struct {
	std::mutex lock;
	bool loaded = false;
} g_module;

// The kernel's platform_match without override or id table: any entry of
// the node's compatible property (compared without case, as of_compat_cmp
// does), else the device name against the driver name.
bool matches(const platform_device *pdev, const platform_driver *drv)
{
	const struct of_device_id *table = drv->driver.of_match_table;

	if (pdev->of_node) {
		for (const auto &compatible : pdev->of_node->desc.compatible)
			for (const struct of_device_id *id = table; id && id->compatible[0]; ++id)
				if (!strcasecmp(compatible.c_str(), id->compatible))
					return true;
	}
	return drv->driver.name && pdev->name == drv->driver.name;
}

// A failed probe leaves the device unbound with its driver data cleared.
int probe_locked(platform_device *pdev, platform_driver *drv)
{
	pdev->driver = drv;
	const int ret = drv->probe ? drv->probe(pdev) : 0;
	if (ret) {
		pdev->driver = nullptr;
		pdev->dev.driver_data = nullptr;
		return ret;
	}
	g_bus.bound.push_back(pdev);
	return 0;
}

// The first registered driver that matches decides, as bus_for_each_drv stops
// there: its probe's result, or -19 when none matches.
int attach_locked(platform_device *pdev)
{
	for (auto *drv : g_bus.drivers)
		if (matches(pdev, drv))
			return probe_locked(pdev, drv);
	return -19;
}

// remove's result is ignored and the driver data cleared, as the kernel does.
void detach_locked(platform_device *pdev)
{
	if (pdev->driver->remove)
		(void)pdev->driver->remove(pdev);
	pdev->dev.driver_data = nullptr;
	pdev->driver = nullptr;
	std::erase(g_bus.bound, pdev);
}

platform_device *find_locked(const std::string &name)
{
	for (const auto &pdev : g_bus.devices)
		if (pdev->name == name)
			return pdev.get();
	return nullptr;
}

// Device names are unique, as device_add refuses a second one.
platform_device *add_device(const std::string &name, std::unique_ptr<device_node> node)
{
	std::lock_guard guard(g_bus.lock);
	if (find_locked(name))
		return nullptr;
	auto pdev = std::make_unique<platform_device>();
	pdev->name = name;
	pdev->dev.pdev = pdev.get();
	pdev->of_node = std::move(node);
	g_bus.devices.push_back(std::move(pdev));
	platform_device *added = g_bus.devices.back().get();
	(void)attach_locked(added);
	return added;
}

} // namespace

extern "C" struct device *battct_os_pdev_dev(struct platform_device *pdev)
{
	return &pdev->dev;
}

extern "C" struct device_node *battct_os_pdev_of_node(struct platform_device *pdev)
{
	return pdev->of_node.get();
}

extern "C" void *battct_os_get_drvdata(struct device *dev)
{
	return __atomic_load_n(&dev->driver_data, __ATOMIC_ACQUIRE);
}

extern "C" void battct_os_set_drvdata(struct device *dev, void *data)
{
	__atomic_store_n(&dev->driver_data, data, __ATOMIC_RELEASE);
}

extern "C" void *battct_os_platform_get_drvdata(struct platform_device *pdev)
{
	return __atomic_load_n(&pdev->dev.driver_data, __ATOMIC_ACQUIRE);
}

extern "C" int battct_os_platform_driver_register(struct platform_driver *drv)
{
	if (!drv)
		return -22;
	std::lock_guard guard(g_bus.lock);
	for (const auto *other : g_bus.drivers)
		if (other == drv || (drv->driver.name && other->driver.name &&
				     !std::strcmp(other->driver.name, drv->driver.name)))
			return -16;
	g_bus.drivers.push_back(drv);
	// Probe results do not fail the registration.
	for (const auto &pdev : g_bus.devices)
		if (!pdev->driver && matches(pdev.get(), drv))
			(void)probe_locked(pdev.get(), drv);
	return 0;
}

extern "C" void battct_os_platform_driver_unregister(struct platform_driver *drv)
{
	std::lock_guard guard(g_bus.lock);
	if (std::find(g_bus.drivers.begin(), g_bus.drivers.end(), drv) == g_bus.drivers.end())
		return;
	std::erase(g_bus.drivers, drv);
	const auto bound = g_bus.bound;
	for (auto it = bound.rbegin(); it != bound.rend(); ++it)
		if ((*it)->driver == drv)
			detach_locked(*it);
}

namespace host {

struct platform_device *add_node(const node_desc &desc)
{
	return add_device(desc.name, std::make_unique<device_node>(device_node{desc}));
}

struct platform_device *add_device_without_node(const std::string &name)
{
	return add_device(name, nullptr);
}

struct platform_device *find_device(const std::string &name)
{
	std::lock_guard guard(g_bus.lock);
	return find_locked(name);
}

std::string device_name(const struct platform_device *pdev)
{
	return pdev->name;
}

std::vector<struct platform_device *> devices()
{
	std::lock_guard guard(g_bus.lock);
	std::vector<struct platform_device *> all;
	for (const auto &pdev : g_bus.devices)
		all.push_back(pdev.get());
	return all;
}

bool is_bound(const struct platform_device *pdev)
{
	std::lock_guard guard(g_bus.lock);
	return pdev->driver != nullptr;
}

void *drvdata(struct platform_device *pdev)
{
	return battct_os_get_drvdata(&pdev->dev);
}

int module_init()
{
	std::lock_guard guard(g_module.lock);
	if (g_module.loaded)
		return -17;
	const int ret = sh_battct_init();
	g_module.loaded = ret == 0;
	return ret;
}

void module_exit()
{
	std::lock_guard guard(g_module.lock);
	if (!g_module.loaded)
		return;
	sh_battct_exit();
	g_module.loaded = false;
}

int unbind(struct platform_device *pdev)
{
	std::lock_guard guard(g_bus.lock);
	if (!pdev->driver)
		return -19;
	detach_locked(pdev);
	return 0;
}

int bind(struct platform_device *pdev)
{
	std::lock_guard guard(g_bus.lock);
	if (pdev->driver)
		return -16;
	return attach_locked(pdev);
}

void detail::reset_bus()
{
	module_exit();
	std::vector<platform_driver *> drivers;
	{
		std::lock_guard guard(g_bus.lock);
		drivers = g_bus.drivers;
	}
	for (auto it = drivers.rbegin(); it != drivers.rend(); ++it)
		battct_os_platform_driver_unregister(*it);
	std::lock_guard guard(g_bus.lock);
	g_bus.devices.clear();
}

} // namespace host
