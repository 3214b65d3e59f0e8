// SPDX-License-Identifier: GPL-2.0
// A user-space stand-in for the kernel and the outside modules, running the
// driver core unchanged for tests, benchmarks, fuzzers and the simulator.
//
// One process-wide system; host::reset() returns it to the state of a fresh
// boot (no nodes, no driver, empty log, clock at 0, coprocessor zeroed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "battct/battct_os.h"
#include "battct/battct_standins.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/tolvane_oem_glink.h"

// The kernel's records for drivers and attribute files, with the members
// that the host uses, so that a driver declares them as it does in Linux.
struct attribute {
	const char *name;
	uint16_t mode;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t count);
};

struct attribute_group {
	const char *name;
	struct attribute **attrs; // null-terminated, each inside a device_attribute
};

struct of_device_id {
	char compatible[128];
};

struct device_driver {
	const char *name;
	const struct of_device_id *of_match_table; // ends with an empty entry
};

struct platform_driver {
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
	struct device_driver driver;
};

namespace host {

void reset();

// ---- kernel log -----------------------------------------------------------
struct log_record {
	int level;        // kernel log level, 3 or 6 for the driver's lines
	std::string text; // the line as logged, without its final newline
};
// Records logged since the last call (or reset), oldest first.
std::vector<log_record> log_take();
// "<L>text" with bytes below 0x20, from 0x7f up, and '\' written as \xHH.
std::string log_format(const log_record &rec);

// ---- time -------------------------------------------------------------------
// Milliseconds that msleep was asked for since reset.
uint64_t clock_ms();
// When on, msleep also sleeps for real (simulator, benchmarks).
void set_real_sleep(bool on);
// Threads waiting in battct_os_wait_on_bit now.
unsigned bit_waiters();
// While on, a thread in battct_os_wait_on_bit stays asleep once its bit is
// clear, as one that the scheduler runs late, until it is turned off.
void hold_bit_waiters(bool on);

// ---- allocation and fault injection ------------------------------------------
void fail_next_kzalloc();
void fail_next_sysfs_create_group(int err);
// Blocks handed out by kzalloc and not yet freed.
std::size_t live_allocations();

// ---- device tree and platform bus ---------------------------------------------
struct node_desc {
	std::string name;
	std::vector<std::string> compatible; // every entry of the property, in order
	std::vector<std::pair<std::string, uint32_t>> u32_props;
};
// Adds a root-level node and its platform device; probes it at once when a
// matching driver is registered. Returns the device, or null when a device
// of that name exists.
struct platform_device *add_node(const node_desc &desc);
// A platform device without a device-tree node; it matches a driver by name.
struct platform_device *add_device_without_node(const std::string &name);
// Adds every available root-level node that has a compatible string from a
// .dtb, or from a .dts compiled with dtc; a property of 4 bytes or more
// becomes a u32 prop of its first cell, as of_property_read_u32 reads it.
// Returns the number of nodes added, or -1 with a message in *error (error
// may be null); nothing is added on failure.
int load_device_tree(const std::string &path, std::string *error);
// The same from a flattened blob in memory.
int load_device_tree_blob(const void *blob, std::size_t size, std::string *error);

struct platform_device *find_device(const std::string &name);
std::string device_name(const struct platform_device *pdev);
// Devices in the order their nodes were added.
std::vector<struct platform_device *> devices();
bool is_bound(const struct platform_device *pdev);
void *drvdata(struct platform_device *pdev);

// Module entry and exit of the driver under test (sh_battct_init/exit).
// module_init gives -17 when loaded; module_exit does nothing when not.
int module_init();
void module_exit();
// As Linux's unbind and bind files answer. unbind: 0, or -19 when the
// device is not bound. bind: 0, -16 when the device is bound already, -19
// when no registered driver matches it, else the failed probe's result.
int unbind(struct platform_device *pdev);
int bind(struct platform_device *pdev);

// ---- sysfs ----------------------------------------------------------------------
struct sysfs_file {
	std::string name;
	uint16_t mode;
};
// Files of the device in creation order.
std::vector<sysfs_file> sysfs_files(struct platform_device *pdev);
// Reads a file into *page (the bytes the handler reported, or empty; page
// may be null). Returns the handler's result, -2 when there is no such file,
// -13 when the mode has no read bit, -5 without a show handler.
ssize_t sysfs_read(struct platform_device *pdev, const std::string &file, std::string *page);
// Writes the bytes (cut to a page) and returns the handler's result; 0 for
// an empty write (the handler is not called), -13 for a file without write
// permission, -2 when there is no such file, -5 without a store handler.
ssize_t sysfs_write(struct platform_device *pdev, const std::string &file,
		    const std::string &bytes);

// ---- checker stand-in -------------------------------------------------------------
// Devices of the enrolled list nodes, in enrolment order.
std::vector<struct platform_device *> checker_list();
// Calls the node's registration call-back with a zeroed table. On 0 the
// table becomes the node's. nullopt when the device has no enrolled node.
struct register_result {
	int ret;
	int slots; // non-null slots of the table after the call
};
std::optional<register_result> checker_register(struct platform_device *pdev);
// When on, add_to_aut_ic_list calls the new node's registration call-back
// before it returns (the table is kept on success), as a checker may.
void checker_register_on_enrol(bool on);
// Runs fn with the node's table from its last successful registration,
// counted as an operation in flight of that node. false without a table.
bool checker_call(struct platform_device *pdev,
		  const std::function<void(const struct batt_ct_ops &ops)> &fn);

// ---- coprocessor stand-in -----------------------------------------------------------
// The record (both entries) answered for a property, size as the contract
// gives (0 for an id outside the seven). The accessors below throw
// std::invalid_argument for such an id or a record of the wrong size.
std::size_t coproc_record_size(enum tolvane_glink_oem_property_id id);
std::vector<uint8_t> coproc_record(enum tolvane_glink_oem_property_id id);
void coproc_set_record(enum tolvane_glink_oem_property_id id, const std::vector<uint8_t> &bytes);
// Edits the record in place under the stand-in's lock; size must be the record's.
void coproc_edit_bytes(enum tolvane_glink_oem_property_id id, std::size_t size,
		       const std::function<void(uint8_t *record)> &edit);
template <class Resp>
void coproc_edit(enum tolvane_glink_oem_property_id id, const std::function<void(Resp &)> &edit)
{
	coproc_edit_bytes(id, sizeof(Resp), [&](uint8_t *record) {
		Resp resp;
		std::memcpy(&resp, record, sizeof(resp));
		edit(resp);
		std::memcpy(record, &resp, sizeof(resp));
	});
}
// The next count calls of id (or of every property, id nullopt) fail with
// ret, replacing the earlier budget; a property's own budget is spent first.
void coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id, unsigned count,
		 int ret = BATTCT_GLINK_DEFAULT_FAILURE);
// Service calls so far, failed ones included, for id or for all.
uint64_t coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id = std::nullopt);
// Real time each call takes (benchmarks).
void coproc_set_latency_us(unsigned us);
// While on, every call waits (already counted) until it is turned off.
void coproc_hold(bool on);

// The seven certification properties, in id order.
const std::vector<enum tolvane_glink_oem_property_id> &coproc_properties();

// ---- trace ------------------------------------------------------------------------
// What the stand-ins did, one event at a time, for the simulator's -v.
struct trace_event {
	enum class kind {
		coproc_call, // value: the call's result; prop; answer when value is 0
		msleep,      // value: the milliseconds
		kzalloc_fault,
		group_fault, // value: the error injected into sysfs_create_group
	} what;
	int value;
	enum tolvane_glink_oem_property_id prop = BATTERY_OEM_START;
	bool injected = false;       // coproc_call: the failure came from coproc_fail
	std::vector<uint8_t> answer; // coproc_call: the record copied out

	explicit trace_event(enum kind k, int v = 0) : what(k), value(v) {}
};
// Calls sink for each event, on the thread of the event, until it is set
// empty again; empty at start and after reset().
void set_trace(std::function<void(const trace_event &event)> sink);

} // namespace host
