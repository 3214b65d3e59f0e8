// SPDX-License-Identifier: GPL-2.0
// The scenario backend over the host platform: a fresh simulated system, or
// the one that a test has set up.
#pragma once

#include <string_view>

#include "backend.h"

struct platform_device;

class host_backend : public scenario::backend {
public:
	// A fresh simulated system.
	host_backend();
	// The system as it stands, which stays as it is at the end.
	struct joining {};
	explicit host_backend(joining);
	// Shuts a fresh system down: a driver still loaded is unloaded, unprinted.
	~host_backend() override;
	host_backend(const host_backend &) = delete;
	host_backend &operator=(const host_backend &) = delete;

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

	// Adds the nodes of a .dts or .dtb, or of a blob in memory (name says
	// what it is in messages), and returns their names.
	std::vector<std::string> load_board(const std::string &path);
	std::vector<std::string> load_board(std::string_view blob, const std::string &name);

	// From now on the log lines are interleaved with "# " lines that show
	// what the stand-ins do: each coprocessor call and its answer or
	// failure, each sleep, each injected fault.
	void trace();

private:
	static struct platform_device *device(const std::string &node);
	// Moves the driver's log lines so far behind the pending lines.
	void take_driver_lines();

	bool fresh_;
	std::vector<std::string> pending_; // lines for the next take_log()
};

// Plays a script (name says what it is in messages) against the system as
// it stands, taking the log lines so far with it and printing nothing;
// throws scenario::backend_error with the output of a malformed line.
void play(std::string_view script, const std::string &name);

// battct-sim's output of a script played in a fresh system; malformed, if
// given, tells whether a line of it was.
std::string play_on_host(const std::string &script, bool *malformed = nullptr);
