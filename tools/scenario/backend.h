// SPDX-License-Identifier: GPL-2.0
// What a scenario engine needs of the system it drives. Two programs
// implement it: the host simulator (over platform/host) and the kernel
// runner (over debugfs control files, sysfs and /dev/kmsg). Only the C++
// standard library and include/ are used here, so both can build it.
//
// The engine parses and checks every line, keeps the coprocessor records
// and formats every result; a backend only performs the call and reports
// what came back. Names (nodes, files) are passed as written; the engine
// has already checked that a node was declared. A backend throws
// scenario::backend_error for a failure of its own (not of the driver):
// the run stops and the program exits 1.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "battct/battct_core.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/tolvane_oem_glink.h"

namespace scenario {

struct backend_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The checker's operations, in the order of their slots in batt_ct_ops.
enum class op {
#define SCENARIO_OP(slot) slot,
	SH_BATTCT_CHECKER_OPS(SCENARIO_OP)
#undef SCENARIO_OP
};

// An operation's name: its slot's.
const char *op_name(enum op which);

// One operation call. Every call starts from the checker's initial state:
// batt_res {data null, len 0, type 0}, verdict KEY_NOT_READ, value
// 2147483647 (set_batt_safe_info passes `value` instead).
struct op_call {
	enum op op;
	int32_t arg = 0;   // prepare: res_type; *_batt_safe_info: the selector
	int32_t value = 0; // set_batt_safe_info: the number passed by pointer
};

struct op_result {
	int32_t ret = 0; // get_ic_type: the returned batt_ic_type
	// Byte output read right after the call: the out pointer and length
	// (get_ic_uuid, get_batt_type, get_batt_sn) or the batt_res (prepare).
	// data_null when the pointer is null; otherwise data holds len bytes.
	bool data_null = true;
	uint32_t len = 0;
	std::vector<uint8_t> data;
	int32_t verdict = KEY_NOT_READ; // certification
	int32_t value = 2147483647;     // get_batt_safe_info
};

struct register_result {
	int32_t ret;
	int slots; // non-null slots of the table after the call
};

struct read_result {
	int64_t ret;      // the handler's result (-2: no such file)
	std::string page; // the first ret bytes of the page when ret > 0
};

struct file_entry {
	std::string name;
	uint16_t mode;
};

class backend {
public:
	virtual ~backend() = default;

	// A root-level device-tree node; role absent means no "role" property.
	// False when a node of that name exists already.
	virtual bool add_node(const std::string &name, const std::string &compatible,
			      std::optional<uint32_t> role) = 0;

	virtual int insmod() = 0;
	virtual void rmmod() = 0;
	virtual int bind(const std::string &node) = 0;
	virtual int unbind(const std::string &node) = 0;

	// The whole record (both entries) answered for a property from now on.
	virtual void coproc_set_record(enum tolvane_glink_oem_property_id id,
				       const std::vector<uint8_t> &record) = 0;
	// The next count calls for id (nullopt: every property) fail with ret.
	virtual void coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id,
				 uint32_t count, int32_t ret) = 0;
	virtual uint64_t coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id) = 0;

	// Node names of the checker's list, in enrolment order.
	virtual std::vector<std::string> checker_list() = 0;
	// nullopt: the node has no enrolled list node.
	virtual std::optional<register_result> checker_register(const std::string &node) = 0;
	// nullopt: no table from a successful registration of that node.
	virtual std::optional<op_result> checker_op(const std::string &node,
						    const op_call &call) = 0;

	virtual read_result read(const std::string &node, const std::string &file) = 0;
	virtual int64_t write(const std::string &node, const std::string &file,
			      const std::string &bytes) = 0;
	// The driver's attribute files on the device, in table order.
	virtual std::vector<file_entry> files(const std::string &node) = 0;

	// Driver log lines since the last call, formatted "<L>text" and escaped.
	virtual std::vector<std::string> take_log() = 0;

	// Host-only commands; false when this backend cannot do them.
	virtual bool logmask(uint32_t mask) = 0;
	virtual std::optional<uint64_t> clock_ms() = 0;
	virtual bool fail_next_kzalloc() = 0;
	virtual bool fail_next_sysfs_create_group(int32_t err) = 0;
};

} // namespace scenario
