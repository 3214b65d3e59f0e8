// SPDX-License-Identifier: GPL-2.0
// The coprocessor's property service: one record per certification property,
// all zero at reset, with failure budgets, call counters, optional latency
// and a trace of each call.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host_internal.h"

namespace {

// A count of 0, the initial state, injects nothing. Assigning {} brings back both the zero count
// and the default result.
struct failure_budget {
	unsigned int count = 0;
	int ret = BATTCT_GLINK_DEFAULT_FAILURE;

	// Takes one failure from the budget; false when it is spent.
	bool take(int *result)
	{
		// *result is left untouched here, so a caller may read it only after take() has returned
		// true.
		if (!count)
			return false;
		--count;
		*result = ret;
		return true;
	}
};

// record holds exactly size bytes from fresh_properties() on: edits write into it in place and
// never resize it, which keeps the memcpy in answer() within bounds.
struct property {
	enum tolvane_glink_oem_property_id id;
	std::size_t size;
	std::vector<uint8_t> record;
	failure_budget fail;
	uint64_t calls;
};

struct property_info {
	enum tolvane_glink_oem_property_id id;
	std::size_t size;
};

// The one table of ids and sizes: the records, the size checks and the list from
// coproc_properties() all follow from it, in this order.
constexpr property_info kProperties[] = {
	{BATTERY_OEM_CT_IC_TYPE, sizeof(struct batt_ct_ic_type_resp)},
	{BATTERY_OEM_CT_SN, sizeof(struct batt_ct_sn_resp)},
	{BATTERY_OEM_CT_UID, sizeof(struct batt_ct_uid_resp)},
	{BATTERY_OEM_CT_ACT_SIGN, sizeof(struct batt_ct_act_sign_resp)},
	{BATTERY_OEM_CT_ORIGINAL_MARK, sizeof(struct batt_ct_original_mark_resp)},
	{BATTERY_OEM_CT_AUTH, sizeof(struct batt_ct_auth_resp)},
	{BATTERY_OEM_CT_ACT_LOCK, sizeof(struct batt_ct_actsign_lock_resp)},
};

std::vector<property> fresh_properties()
{
	std::vector<property> props;
	for (const auto &info : kProperties)
		props.push_back({info.id, info.size, std::vector<uint8_t>(info.size), {}, 0});
	return props;
}

struct {
	std::mutex lock;
	std::condition_variable released;
	std::vector<property> props = fresh_properties();
	failure_budget fail_all;
	uint64_t calls = 0; // every call, unknown ids included
	bool hold = false;  // calls wait, counted, until it is cleared
} g_coproc;

std::atomic<unsigned int> g_latency_us{0};

property *find_locked(enum tolvane_glink_oem_property_id id)
{
	for (auto &prop : g_coproc.props)
		if (prop.id == id)
			return &prop;
	return nullptr;
}

// For callers that hold g_coproc.lock. The throw comes before they change anything, and their
// guard releases the lock as it unwinds.
property &known_locked(enum tolvane_glink_oem_property_id id)
{
	property *prop = find_locked(id);
	if (!prop)
		throw std::invalid_argument("not a certification property: " + std::to_string(id));
	return *prop;
}

} // namespace

namespace {

// A call's result; *injected when a failure budget gave it.
int answer(enum tolvane_glink_oem_property_id prop_id, void *buf, size_t size, bool *injected)
{
	std::unique_lock guard(g_coproc.lock);
	// Counted as it starts, so that a call in progress shows.
	++g_coproc.calls;
	property *prop = find_locked(prop_id);
	if (!prop)
		return -22;
	// Counted before the buffer check: a call with a wrong size shows in both counters, yet waits
	// for no hold and uses up no failure budget. An unknown id shows in the total only.
	++prop->calls;
	if (!buf || size != prop->size)
		return -22;

	// The wait gives up the lock, so coproc_hold(false) and coproc_calls() can still get in while
	// calls are held.
	g_coproc.released.wait(guard, [] { return !g_coproc.hold; });
	// The round trip, outside the lock so that concurrent calls overlap.
	if (const unsigned int us = g_latency_us) {
		guard.unlock();
		std::this_thread::sleep_for(std::chrono::microseconds(us));
		guard.lock();
	}
	// take() sets ret only on success, and || stops at the first budget that pays. With 1 failure
	// for this property and 2 for all, its first call spends its own, the next two spend the
	// shared ones, and the fourth gets the record.
	int ret;
	*injected = prop->fail.take(&ret) || g_coproc.fail_all.take(&ret);
	if (*injected)
		return ret;
	// Copied under the lock taken again after the sleep, so an edit made during the latency is
	// seen whole.
	std::memcpy(buf, prop->record.data(), prop->size);
	return 0;
}

} // namespace

extern "C" int tolvane_oem_glink_oem_get_prop(enum tolvane_glink_oem_property_id prop_id, void *buf,
					      size_t size)
{
	bool injected = false;
	const int ret = answer(prop_id, buf, size, &injected);
	// answer() has released g_coproc.lock by now, so a sink may call the coproc functions itself.
	if (host::detail::tracing()) {
		host::trace_event event(host::trace_event::kind::coproc_call, ret);
		event.prop = prop_id;
		event.injected = injected;
		if (ret == 0)
			event.answer.assign(static_cast<uint8_t *>(buf),
					    static_cast<uint8_t *>(buf) + size);
		host::detail::trace(event);
	}
	return ret;
}

namespace host {

std::size_t coproc_record_size(enum tolvane_glink_oem_property_id id)
{
	std::lock_guard guard(g_coproc.lock);
	const property *prop = find_locked(id);
	return prop ? prop->size : 0;
}

std::vector<uint8_t> coproc_record(enum tolvane_glink_oem_property_id id)
{
	std::lock_guard guard(g_coproc.lock);
	return known_locked(id).record;
}

void coproc_set_record(enum tolvane_glink_oem_property_id id, const std::vector<uint8_t> &bytes)
{
	coproc_edit_bytes(id, bytes.size(),
			  [&](uint8_t *record) { std::copy(bytes.begin(), bytes.end(), record); });
}

// edit runs with g_coproc.lock held, and std::mutex is not recursive: it must not call
// coproc_record(), coproc_calls() or another function that takes this lock.
void coproc_edit_bytes(enum tolvane_glink_oem_property_id id, std::size_t size,
		       const std::function<void(uint8_t *record)> &edit)
{
	std::lock_guard guard(g_coproc.lock);
	property &prop = known_locked(id);
	if (size != prop.size)
		throw std::invalid_argument("record size " + std::to_string(size) +
					    " for property " + std::to_string(id) + ", expected " +
					    std::to_string(prop.size));
	edit(prop.record.data());
}

void coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id, unsigned count, int ret)
{
	// Assigned, not added: a count of 0 cancels what was left of that budget.
	std::lock_guard guard(g_coproc.lock);
	(id ? known_locked(*id).fail : g_coproc.fail_all) = {count, ret};
}

uint64_t coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id)
{
	std::lock_guard guard(g_coproc.lock);
	return id ? known_locked(*id).calls : g_coproc.calls;
}

void coproc_set_latency_us(unsigned us)
{
	g_latency_us = us;
}

const std::vector<enum tolvane_glink_oem_property_id> &coproc_properties()
{
	// Built once from the constant table, so it needs no lock and the returned reference outlives
	// a reset.
	static const std::vector<enum tolvane_glink_oem_property_id> ids = [] {
		std::vector<enum tolvane_glink_oem_property_id> all;
		for (const auto &info : kProperties)
			all.push_back(info.id);
		return all;
	}();
	return ids;
}

void coproc_hold(bool on)
{
	std::lock_guard guard(g_coproc.lock);
	g_coproc.hold = on;
	g_coproc.released.notify_all();
}

void detail::reset_coproc()
{
	std::lock_guard guard(g_coproc.lock);
	g_coproc.hold = false;
	g_coproc.released.notify_all();
	g_coproc.props = fresh_properties();
	g_coproc.fail_all = {};
	g_coproc.calls = 0;
	g_latency_us = 0;
}

} // namespace host
