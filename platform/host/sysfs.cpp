// SPDX-License-Identifier: GPL-2.0
// Attribute files of devices: a 4096-byte page per read, written text cut to
// a page and zero-terminated, and removal that waits for handlers in flight.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "host_internal.h"

namespace {

constexpr uint16_t kModeRead = 0444;
constexpr uint16_t kModeWrite = 0222;

struct sysfs_node {
	std::string name;
	struct device_attribute *dattr; // the driver's record, as kernfs keeps it
	unsigned int active = 0;        // handlers running; guarded by g_sysfs.lock
};

struct {
	std::mutex lock;
	std::condition_variable idle;
	std::map<const struct device *, std::vector<std::unique_ptr<sysfs_node>>> files;
	std::optional<int> fail_next;
} g_sysfs;

std::string file_name(const struct attribute_group *grp, const struct attribute *attr)
{
	return grp->name ? std::string(grp->name) + "/" + attr->name : std::string(attr->name);
}

// The device attribute around a group's attribute, as container_of finds it.
struct device_attribute *to_dev_attr(struct attribute *attr)
{
	static_assert(offsetof(struct device_attribute, attr) == 0);
	return reinterpret_cast<struct device_attribute *>(attr);
}

sysfs_node *find_locked(const struct device *dev, const std::string &name)
{
	for (const auto &node : g_sysfs.files[dev])
		if (node->name == name)
			return node.get();
	return nullptr;
}

// Runs call on the file as a handler in flight, after the permission check
// that kernfs makes at open: -13 without the access bit, even for root.
ssize_t run_handler(struct platform_device *pdev, const std::string &name, uint16_t access,
		    const std::function<ssize_t(struct device_attribute *)> &call)
{
	std::unique_lock guard(g_sysfs.lock);
	sysfs_node *node = find_locked(&pdev->dev, name);
	if (!node)
		return -2;
	if (!(node->dattr->attr.mode & access))
		return -13;
	++node->active;
	guard.unlock();
	const ssize_t ret = call(node->dattr);
	guard.lock();
	--node->active;
	g_sysfs.idle.notify_all();
	return ret;
}

} // namespace

extern "C" const char *battct_os_attr_name(const struct device_attribute *attr)
{
	return attr->attr.name;
}

extern "C" int battct_os_sysfs_create_group(struct device *dev, const struct attribute_group *grp)
{
	if (!dev || !grp || !grp->attrs)
		return -22;
	std::lock_guard guard(g_sysfs.lock);
	if (g_sysfs.fail_next) {
		const int err = *g_sysfs.fail_next;
		g_sysfs.fail_next.reset();
		host::detail::trace(host::trace_event(host::trace_event::kind::group_fault, err));
		return err;
	}
	std::vector<std::unique_ptr<sysfs_node>> created;
	for (struct attribute *const *attr = grp->attrs; *attr; ++attr) {
		const std::string name = file_name(grp, *attr);
		const bool in_group =
			std::any_of(created.begin(), created.end(),
				    [&](const auto &node) { return node->name == name; });
		if (in_group || find_locked(dev, name))
			return -17;
		created.push_back(
			std::make_unique<sysfs_node>(sysfs_node{name, to_dev_attr(*attr)}));
	}
	auto &files = g_sysfs.files[dev];
	std::move(created.begin(), created.end(), std::back_inserter(files));
	return 0;
}

extern "C" void battct_os_sysfs_remove_group(struct device *dev, const struct attribute_group *grp)
{
	if (!dev || !grp || !grp->attrs)
		return;
	std::unique_lock guard(g_sysfs.lock);
	auto &files = g_sysfs.files[dev];
	// Unlinked first, so that a call starting now finds no file.
	std::vector<std::unique_ptr<sysfs_node>> removed;
	for (struct attribute *const *attr = grp->attrs; *attr; ++attr) {
		const std::string name = file_name(grp, *attr);
		const auto it = std::find_if(files.begin(), files.end(),
					     [&](const auto &node) { return node->name == name; });
		if (it == files.end())
			continue;
		removed.push_back(std::move(*it));
		files.erase(it);
	}
	g_sysfs.idle.wait(guard, [&] {
		return std::all_of(removed.begin(), removed.end(),
				   [](const auto &node) { return node->active == 0; });
	});
}

namespace host {

void fail_next_sysfs_create_group(int err)
{
	std::lock_guard guard(g_sysfs.lock);
	g_sysfs.fail_next = err;
}

std::vector<sysfs_file> sysfs_files(struct platform_device *pdev)
{
	std::lock_guard guard(g_sysfs.lock);
	std::vector<sysfs_file> listed;
	for (const auto &node : g_sysfs.files[&pdev->dev])
		listed.push_back({node->name, node->dattr->attr.mode});
	return listed;
}

ssize_t sysfs_read(struct platform_device *pdev, const std::string &file, std::string *page)
{
	// Exactly a page, so that the sanitizers see a handler writing past it.
	std::vector<char> buf(BATTCT_OS_PAGE_SIZE, '\0');
	const ssize_t ret =
		run_handler(pdev, file, kModeRead, [&](struct device_attribute *dattr) -> ssize_t {
			if (!dattr->show)
				return -5;
			return dattr->show(&pdev->dev, dattr, buf.data());
		});
	if (page) {
		page->clear();
		if (ret > 0)
			page->assign(buf.data(), std::min<std::size_t>(ret, BATTCT_OS_PAGE_SIZE));
	}
	return ret;
}

ssize_t sysfs_write(struct platform_device *pdev, const std::string &file, const std::string &bytes)
{
	return run_handler(pdev, file, kModeWrite, [&](struct device_attribute *dattr) -> ssize_t {
		if (bytes.empty())
			return 0;
		if (!dattr->store)
			return -5;
		// As kernfs: at most a page, with a zero byte behind the counted bytes.
		const std::size_t count = std::min<std::size_t>(bytes.size(), BATTCT_OS_PAGE_SIZE);
		std::vector<char> copy(count + 1, '\0');
		std::copy_n(bytes.begin(), count, copy.begin());
		return dattr->store(&pdev->dev, dattr, copy.data(), count);
	});
}

void detail::reset_sysfs()
{
	std::lock_guard guard(g_sysfs.lock);
	g_sysfs.files.clear();
	g_sysfs.fail_next.reset();
}

} // namespace host
