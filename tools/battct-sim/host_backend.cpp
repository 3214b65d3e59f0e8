// SPDX-License-Identifier: GPL-2.0
#include "host_backend.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <utility>

#include "host.h"
#include "battct/battct_core.h"
#include "script.h"

using scenario::backend_error;
using scenario::op;

// Carries out the scenario engine's commands on the simulated host platform. Node names are turned
// into platform devices by device(), which throws a backend_error for an unknown name, and the
// call is then passed on to the matching host function. Log output takes a route of its own:
// driver lines and the "# " trace lines gather in pending_ until take_log() hands them over.
// fresh_ tells whether this object owns the simulated system; if so, the system is reset at both
// ends of its life. play() joins a running system, play_on_host() owns a fresh one.
host_backend::host_backend() : fresh_(true)
{
	host::reset();
	g_sh_log_tag.level = LOG_LEVEL_DEFAULT;
}

// Resets nothing and leaves the log mask as it finds it.
host_backend::host_backend(joining) : fresh_(false) {}

host_backend::~host_backend()
{
	// The trace callback holds this pointer, so it has to go before the object does, in a joined
	// system as well.
	host::set_trace(nullptr);
	if (fresh_)
		host::reset();
}

// Does not return null, so callers can pass the result straight on.
struct platform_device *host_backend::device(const std::string &node)
{
	struct platform_device *pdev = host::find_device(node);
	if (!pdev)
		throw backend_error("no platform device " + node);
	return pdev;
}

bool host_backend::add_node(const std::string &name, const std::string &compatible,
			    std::optional<uint32_t> role)
{
	host::node_desc desc{name, {compatible}, {}};
	// Without a role the property is left out altogether, which is not the same as a role of 0.
	if (role)
		desc.u32_props.emplace_back("role", *role);
	return host::add_node(desc) != nullptr;
}

namespace {

// The names of the nodes that load() adds, or a backend error with its own.
std::vector<std::string> added_nodes(const std::string &name,
				     const std::function<int(std::string *error)> &load)
{
	// A snapshot taken before the load; whatever device is not in it afterwards counts as added.
	// Names follow the order of host::devices().
	std::vector<struct platform_device *> before = host::devices();
	std::string error;
	if (load(&error) < 0)
		throw backend_error(name + ": " + error);
	std::vector<std::string> names;
	for (struct platform_device *pdev : host::devices())
		if (std::find(before.begin(), before.end(), pdev) == before.end())
			names.push_back(host::device_name(pdev));
	return names;
}

} // namespace

std::vector<std::string> host_backend::load_board(const std::string &path)
{
	return added_nodes(path,
			   [&](std::string *error) { return host::load_device_tree(path, error); });
}

std::vector<std::string> host_backend::load_board(std::string_view blob, const std::string &name)
{
	// Passed with its size, as a string_view need not end in a zero byte and a blob may contain
	// some.
	return added_nodes(name, [&](std::string *error) {
		return host::load_device_tree_blob(blob.data(), blob.size(), error);
	});
}

int host_backend::insmod()
{
	return host::module_init();
}

void host_backend::rmmod()
{
	host::module_exit();
}

int host_backend::bind(const std::string &node)
{
	return host::bind(device(node));
}

int host_backend::unbind(const std::string &node)
{
	return host::unbind(device(node));
}

void host_backend::coproc_set_record(enum tolvane_glink_oem_property_id id,
				     const std::vector<uint8_t> &record)
{
	host::coproc_set_record(id, record);
}

void host_backend::coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id, uint32_t count,
			       int32_t ret)
{
	host::coproc_fail(id, count, ret);
}

uint64_t host_backend::coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id)
{
	return host::coproc_calls(id);
}

std::vector<std::string> host_backend::checker_list()
{
	std::vector<std::string> names;
	for (struct platform_device *pdev : host::checker_list())
		names.push_back(host::device_name(pdev));
	return names;
}

std::optional<scenario::register_result> host_backend::checker_register(const std::string &node)
{
	std::optional<host::register_result> r = host::checker_register(device(node));
	// No result at all is kept apart from a registration that ran and returned an error in ret.
	if (!r)
		return std::nullopt;
	return scenario::register_result{r->ret, r->slots};
}

// Runs one checker operation inside host::checker_call() and collects its outputs in r. An unknown
// node throws before the checker is entered; no value comes back when the call was not made.
std::optional<scenario::op_result> host_backend::checker_op(const std::string &node,
							    const scenario::op_call &call)
{
	struct platform_device *pdev = device(node);
	scenario::op_result r;
	auto run = [&](const struct batt_ct_ops &ops) {
		// Outputs start as null, 0 and KEY_NOT_READ, so an operation that fails before writing
		// them reports exactly these.
		struct batt_res res = {nullptr, 0, 0};
		enum key_cr verdict = KEY_NOT_READ;
		int32_t value = r.value;
		const uint8_t *data = nullptr;
		uint32_t len = 0;
		// Turns an empty function pointer into a backend_error instead of a call through null.
		auto slot = [](auto fn) {
			if (!fn)
				throw backend_error("the operation's slot is empty");
			return fn;
		};
		switch (call.op) {
		case op::get_ic_type:
			r.ret = slot(ops.get_ic_type)(pdev);
			break;
		case op::get_ic_uuid:
			r.ret = slot(ops.get_ic_uuid)(pdev, &data, &len);
			break;
		case op::get_batt_type:
			r.ret = slot(ops.get_batt_type)(pdev, &data, &len);
			break;
		case op::get_batt_sn:
			r.ret = slot(ops.get_batt_sn)(pdev, &res, &data, &len);
			break;
		case op::prepare:
			r.ret = slot(ops.prepare)(pdev, static_cast<enum res_type>(call.arg), &res);
			// prepare answers through res alone, so its buffer is moved to the variables that the
			// common code below reads.
			data = res.data;
			len = res.len;
			break;
		case op::certification:
			r.ret = slot(ops.certification)(pdev, &res, &verdict);
			break;
		case op::set_act_signature:
			// res is still empty here: the operation gets a null buffer of length 0.
			r.ret = slot(ops.set_act_signature)(pdev,
							    static_cast<enum res_type>(call.arg),
							    &res);
			break;
		case op::set_batt_safe_info:
			// Goes in with the caller's value and is read back below, so the result shows what the
			// driver left in it.
			value = call.value;
			r.ret = slot(ops.set_batt_safe_info)(
				pdev, static_cast<enum batt_safe_info_t>(call.arg), &value);
			break;
		case op::get_batt_safe_info:
			r.ret = slot(ops.get_batt_safe_info)(
				pdev, static_cast<enum batt_safe_info_t>(call.arg), &value);
			break;
		}
		r.verdict = verdict;
		r.value = value;
		r.len = len;
		// Tells a null pointer from an empty buffer: a non-null pointer with len 0 gives data_null
		// false and no bytes. The bytes are copied while the call is still running, so the result
		// does not depend on the driver's buffer later.
		r.data_null = data == nullptr;
		if (data)
			r.data.assign(data, data + len);
	};
	if (!host::checker_call(pdev, run))
		return std::nullopt;
	return r;
}

scenario::read_result host_backend::read(const std::string &node, const std::string &file)
{
	scenario::read_result r;
	r.ret = host::sysfs_read(device(node), file, &r.page);
	return r;
}

int64_t host_backend::write(const std::string &node, const std::string &file,
			    const std::string &bytes)
{
	return host::sysfs_write(device(node), file, bytes);
}

std::vector<scenario::file_entry> host_backend::files(const std::string &node)
{
	std::vector<scenario::file_entry> list;
	for (const host::sysfs_file &f : host::sysfs_files(device(node)))
		list.push_back({f.name, f.mode});
	return list;
}

void host_backend::take_driver_lines()
{
	for (const host::log_record &rec : host::log_take())
		pending_.push_back(host::log_format(rec));
}

std::vector<std::string> host_backend::take_log()
{
	// Fetches what the driver logged after the last trace event; without it those lines would come
	// out one call late.
	take_driver_lines();
	return std::exchange(pending_, {});
}

namespace {

std::string describe(const host::trace_event &event)
{
	using kind = host::trace_event::kind;
	switch (event.what) {
	case kind::coproc_call: {
		const std::string call = "coproc " + scenario::property_name(event.prop);
		if (event.value == 0)
			return call + " answers " +
			       scenario::describe_record(event.prop, event.answer);
		return call + " fails " + scenario::error_text(event.value) +
		       (event.injected ? " (injected)" : "");
	}
	case kind::msleep:
		return "msleep " + std::to_string(event.value) + " ms, clock at " +
		       std::to_string(host::clock_ms()) + " ms";
	case kind::kzalloc_fault:
		return "kzalloc fails (injected)";
	case kind::group_fault:
		return "sysfs_create_group fails " + scenario::error_text(event.value) +
		       " (injected)";
	}
	return "";
}

} // namespace

void host_backend::trace()
{
	// Runs at each event. If the driver logs A, calls the coprocessor and logs B, the result is A,
	// the "# " line, B: A is fetched here, B by the next event or take_log().
	host::set_trace([this](const host::trace_event &event) {
		// Behind the driver's lines logged before it.
		take_driver_lines();
		pending_.push_back("# " + describe(event));
	});
}

bool host_backend::logmask(uint32_t mask)
{
	// Writes the driver's global mask. A joined system keeps it after this object is gone, since
	// the destructor restores nothing there.
	g_sh_log_tag.level = mask;
	return true;
}

std::optional<uint64_t> host_backend::clock_ms()
{
	return host::clock_ms();
}

bool host_backend::fail_next_kzalloc()
{
	host::fail_next_kzalloc();
	return true;
}

bool host_backend::fail_next_sysfs_create_group(int32_t err)
{
	host::fail_next_sysfs_create_group(err);
	return true;
}

void play(std::string_view script, const std::string &name)
{
	host_backend backend{host_backend::joining{}};
	// Collects the engine's output, which is used only as the text of the exception.
	std::ostringstream out;
	scenario::engine engine(backend, out);
	std::istringstream in{std::string(script)};
	engine.run(in, name);
	if (engine.malformed())
		throw backend_error(name + " does not play:\n" + out.str());
}

std::string play_on_host(const std::string &script, bool *malformed)
{
	std::ostringstream out;
	// Resets the host on construction and again on destruction, so this must not be called while
	// another simulated system is in use.
	host_backend backend;
	scenario::engine engine(backend, out);
	std::istringstream in(script);
	engine.run(in, "<script>");
	if (malformed)
		*malformed = engine.malformed();
	return out.str();
}
