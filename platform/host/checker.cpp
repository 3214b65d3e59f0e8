// SPDX-License-Identifier: GPL-2.0
// The checker stand-in: the IC list in enrolment order, each node's operation
// table from its last successful registration, and a withdrawal that waits
// for the node's call-backs and operations in flight.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "battct/battct_checker_withdraw.h"
#include "battct/battct_core.h"
#include "host_internal.h"

namespace {

struct checker_node {
	struct batt_ct_ops_list *entry;
	std::optional<struct batt_ct_ops> ops;
	unsigned int active = 0; // calls in flight; guarded by g_checker.lock
};

struct {
	std::mutex lock;
	std::condition_variable idle;
	std::vector<std::unique_ptr<checker_node>> nodes; // in enrolment order
	bool register_on_enrol = false;
} g_checker;

checker_node *find_locked(const struct platform_device *pdev)
{
	for (const auto &node : g_checker.nodes)
		if (node->entry->ic_dev == pdev)
			return node.get();
	return nullptr;
}

// Runs call outside the lock, counted as in flight of node.
template <class Call>
void run_locked(std::unique_lock<std::mutex> &guard, checker_node *node, Call call)
{
	++node->active;
	guard.unlock();
	call();
	guard.lock();
	--node->active;
	g_checker.idle.notify_all();
}

// A registration call-back of node, made outside the lock; a success keeps
// its table, a failure keeps the table of an earlier one.
host::register_result register_locked(std::unique_lock<std::mutex> &guard, checker_node *node)
{
	if (!node->entry->ct_ops_register)
		return {-22, 0};
	struct batt_ct_ops ops = {};
	int ret;
	run_locked(guard, node,
		   [&] { ret = node->entry->ct_ops_register(node->entry->ic_dev, &ops); });
	if (ret == 0)
		node->ops = ops;
	return {ret, sh_battct_filled_ops(ops) + !!ops.power_down};
}

} // namespace

extern "C" int add_to_aut_ic_list(struct batt_ct_ops_list *entry)
{
	if (!entry)
		return -22;
	std::unique_lock guard(g_checker.lock);
	for (const auto &node : g_checker.nodes)
		if (node->entry == entry)
			return -17;
	g_checker.nodes.push_back(
		std::make_unique<checker_node>(checker_node{entry, std::nullopt}));
	// A checker may call back at once, before the driver's probe has ended.
	if (g_checker.register_on_enrol)
		(void)register_locked(guard, g_checker.nodes.back().get());
	return 0;
}

extern "C" void del_from_aut_ic_list(struct batt_ct_ops_list *entry)
{
	std::unique_lock guard(g_checker.lock);
	const auto it = std::find_if(g_checker.nodes.begin(), g_checker.nodes.end(),
				     [&](const auto &node) { return node->entry == entry; });
	if (it == g_checker.nodes.end())
		return;
	// Unlisted first, so that no new call reaches the node.
	const std::unique_ptr<checker_node> node = std::move(*it);
	g_checker.nodes.erase(it);
	g_checker.idle.wait(guard, [&] { return node->active == 0; });
}

namespace host {

std::vector<struct platform_device *> checker_list()
{
	std::lock_guard guard(g_checker.lock);
	std::vector<struct platform_device *> listed;
	for (const auto &node : g_checker.nodes)
		listed.push_back(node->entry->ic_dev);
	return listed;
}

std::optional<register_result> checker_register(struct platform_device *pdev)
{
	std::unique_lock guard(g_checker.lock);
	checker_node *node = find_locked(pdev);
	if (!node)
		return std::nullopt;
	return register_locked(guard, node);
}

void checker_register_on_enrol(bool on)
{
	std::lock_guard guard(g_checker.lock);
	g_checker.register_on_enrol = on;
}

bool checker_call(struct platform_device *pdev,
		  const std::function<void(const struct batt_ct_ops &ops)> &fn)
{
	std::unique_lock guard(g_checker.lock);
	checker_node *node = find_locked(pdev);
	if (!node || !node->ops)
		return false;
	const struct batt_ct_ops ops = *node->ops;
	run_locked(guard, node, [&] { fn(ops); });
	return true;
}

void detail::reset_checker()
{
	std::lock_guard guard(g_checker.lock);
	g_checker.nodes.clear();
	g_checker.register_on_enrol = false;
}

} // namespace host
