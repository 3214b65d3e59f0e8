// SPDX-License-Identifier: GPL-2.0
// The scenario backend inside a booted kernel: the module is loaded and
// unloaded with the module syscalls, the stand-ins are driven through their
// debugfs files, the driver through sysfs, and its log read from /dev/kmsg.
// The device-tree nodes are in the booted tree already.
#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "battct/battct_core.h"

// Where the driver's files (NODE/FILE below devices) and the stand-ins'
// control files are.
namespace kernel_paths {
inline const std::string devices = "/sys/devices/platform";
inline const std::string driver = std::string("/sys/bus/platform/drivers/") + SH_BATTCT_DRIVER_NAME;
inline const std::string checker = "/sys/kernel/debug/pavex_batt_aut_checker";
inline const std::string glink = "/sys/kernel/debug/tolvane_oem_glink";

// A control file of the coprocessor stand-in: of property id, or its own.
inline std::string glink_file(std::optional<enum tolvane_glink_oem_property_id> id,
			      const char *file)
{
	return glink + "/" + (id ? std::to_string(unsigned(*id)) + "/" : std::string()) + file;
}
} // namespace kernel_paths

// The whole file, or -errno of the open or of a read.
int64_t read_file(const std::string &path, std::string *text);
// One write of all the bytes: the write's result, or -errno of the open.
int64_t write_file(const std::string &path, const std::string &bytes);

class kernel_backend : public scenario::backend {
public:
	// module: the driver's .ko file.
	explicit kernel_backend(std::string module);
	~kernel_backend() override;

	bool add_node(const std::string &name, const std::string &compatible,
		      std::optional<uint32_t> role) override;
	int insmod() override;
	void rmmod() override;
	int bind(const std::string &node) override;
	int unbind(const std::string &node) override;
	void coproc_set_record(enum tolvane_glink_oem_property_id id,
			       const std::vector<uint8_t> &record) override;
	void coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id, uint32_t count,
			 int32_t ret) override;
	uint64_t coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id) override;
	std::vector<std::string> checker_list() override;
	std::optional<scenario::register_result> checker_register(const std::string &node) override;
	std::optional<scenario::op_result> checker_op(const std::string &node,
						      const scenario::op_call &call) override;
	scenario::read_result read(const std::string &node, const std::string &file) override;
	int64_t write(const std::string &node, const std::string &file,
		      const std::string &bytes) override;
	std::vector<scenario::file_entry> files(const std::string &node) override;
	std::vector<std::string> take_log() override;
	bool logmask(uint32_t mask) override;
	std::optional<uint64_t> clock_ms() override;
	bool fail_next_kzalloc() override;
	bool fail_next_sysfs_create_group(int32_t err) override;

private:
	std::string module_;
	int kmsg_;
	unsigned int marks_ = 0;
};
