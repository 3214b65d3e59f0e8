// SPDX-License-Identifier: GPL-2.0
// The scenario backend over the host platform: one fresh simulated system.
#pragma once

#include "backend.h"

struct platform_device;

class host_backend : public scenario::backend {
public:
	host_backend();
	// Shuts the system down: a driver still loaded is unloaded, unprinted.
	~host_backend() override;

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

	// Adds the nodes of a .dts or .dtb and returns their names.
	std::vector<std::string> load_board(const std::string &path);

private:
	static struct platform_device *device(const std::string &node);
};

// battct-sim's output of a script played in a fresh system; malformed, if
// given, tells whether a line of it was.
std::string play_on_host(const std::string &script, bool *malformed = nullptr);
