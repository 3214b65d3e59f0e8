// SPDX-License-Identifier: GPL-2.0
// A dry run of a script on the build machine: collects the device-tree
// nodes that the kernel must boot with, and why the kernel cannot play the
// script (a host-only command, a node declared after insmod), if it cannot.
#pragma once

#include <string>
#include <vector>

#include "backend.h"

class plan_backend : public scenario::backend {
public:
	struct node {
		std::string name;
		std::string compatible;
		std::optional<uint32_t> role;
	};

	const std::vector<node> &nodes() const { return nodes_; }
	// Empty when the kernel can play the script.
	const std::string &skip_reason() const { return skip_; }

	bool add_node(const std::string &name, const std::string &compatible,
		      std::optional<uint32_t> role) override
	{
		// The kernel's tree is fixed at boot, when the module is not loaded yet.
		if (loaded_)
			skip("node " + name + " declared after insmod");
		nodes_.push_back({name, compatible, role});
		return true;
	}
	int insmod() override
	{
		loaded_ = true;
		return 0;
	}
	void rmmod() override {}
	int bind(const std::string &) override { return 0; }
	int unbind(const std::string &) override { return 0; }
	void coproc_set_record(enum tolvane_glink_oem_property_id,
			       const std::vector<uint8_t> &) override
	{
	}
	void coproc_fail(std::optional<enum tolvane_glink_oem_property_id>, uint32_t,
			 int32_t) override
	{
	}
	uint64_t coproc_calls(std::optional<enum tolvane_glink_oem_property_id>) override
	{
		return 0;
	}
	std::vector<std::string> checker_list() override { return {}; }
	std::optional<scenario::register_result> checker_register(const std::string &) override
	{
		return std::nullopt;
	}
	std::optional<scenario::op_result> checker_op(const std::string &,
						      const scenario::op_call &) override
	{
		return std::nullopt;
	}
	scenario::read_result read(const std::string &, const std::string &) override
	{
		return {-2, {}};
	}
	int64_t write(const std::string &, const std::string &, const std::string &) override
	{
		return -2;
	}
	std::vector<scenario::file_entry> files(const std::string &) override { return {}; }
	std::vector<std::string> take_log() override { return {}; }
	bool logmask(uint32_t) override { return host_only("logmask"); }
	std::optional<uint64_t> clock_ms() override
	{
		host_only("clock");
		return std::nullopt;
	}
	bool fail_next_kzalloc() override { return host_only("fault kzalloc"); }
	bool fail_next_sysfs_create_group(int32_t) override
	{
		return host_only("fault sysfs_create_group");
	}

private:
	bool host_only(const char *command)
	{
		skip(std::string("host-only command ") + command);
		return false;
	}
	void skip(const std::string &reason)
	{
		if (skip_.empty())
			skip_ = reason;
	}

	std::vector<node> nodes_;
	bool loaded_ = false;
	std::string skip_;
};
