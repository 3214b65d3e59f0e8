// SPDX-License-Identifier: GPL-2.0
// One board, the module and the captured log: each test starts from a fresh
// boot and reads as the situation, the call and what must follow.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "battct_batteries.h"
#include "battct_demo_board.h"
#include "host.h"
#include "host_backend.h"
#include "sh366003_battct.h"

namespace battct_test {

constexpr const char *kMain = "sinowealth,sh366003";
constexpr const char *kAux = "auxsinowealth,sh366003";

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// The dump of sh0's serial number in tests/data/batteries.scn.
inline const char *const kSnBinDump = "sn_bin-12: 30 31 32 33 34 35 36 78 94 1b cd ef";

class Board : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::reset();
		g_sh_log_tag.level = LOG_LEVEL_DEFAULT;
	}

	void TearDown() override
	{
		host::module_exit();
		EXPECT_EQ(host::live_allocations(), 0u) << "the driver leaked a record";
	}

	// A node with an optional "role" property.
	static struct platform_device *node(const std::string &name, const char *compatible,
					    std::optional<uint32_t> role = std::nullopt)
	{
		host::node_desc desc{name, {compatible}, {}};
		if (role)
			desc.u32_props.emplace_back("role", *role);
		return host::add_node(desc);
	}

	// The demo board (tests/data/demo-board.dts: sh0 of role 0, sh1 of
	// role 1), module loaded; the coprocessor answers all zero.
	void two_batteries()
	{
		std::string error;
		ASSERT_EQ(host::load_device_tree_blob(battct_demo_board_dtb.data(),
						      battct_demo_board_dtb.size(), &error),
			  2)
			<< error;
		sh0 = host::find_device("sh0");
		sh1 = host::find_device("sh1");
		ASSERT_EQ(host::module_init(), 0);
		log();
	}

	// Driver lines logged since the last call, as "<L>text".
	static std::vector<std::string> log()
	{
		std::vector<std::string> lines;
		for (const auto &rec : host::log_take())
			lines.push_back(host::log_format(rec));
		return lines;
	}

	static std::string info(const std::string &text) { return "<6>[I/sh3603] " + text; }
	static std::string err(const std::string &text) { return "<3>[E/sh3603] " + text; }

	// The coprocessor answers, with status 0, for one role.
	static void coproc_ic_type(int role, int32_t type)
	{
		host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE, [&](auto &r) {
			r.data[role] = {0, type};
		});
	}
	static void coproc_lock(int role, int32_t lock)
	{
		host::coproc_edit<batt_ct_actsign_lock_resp>(BATTERY_OEM_CT_ACT_LOCK, [&](auto &r) {
			r.data[role] = {0, lock};
		});
	}
	static void coproc_sn(int role, const Bytes &bin)
	{
		host::coproc_edit<batt_ct_sn_resp>(BATTERY_OEM_CT_SN, [&](auto &r) {
			r.data[role].status = 0;
			std::memcpy(r.data[role].sn, bin.data(), sizeof(r.data[role].sn));
		});
	}
	// uid_len is the byte count unless given.
	static void coproc_uid(int role, const Bytes &uid,
			       std::optional<uint32_t> len = std::nullopt)
	{
		host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [&](auto &r) {
			r.data[role].status = 0;
			r.data[role].uid_len = len ? *len : static_cast<uint32_t>(uid.size());
			std::memset(r.data[role].uid, 0, sizeof(r.data[role].uid));
			std::copy_n(uid.begin(), std::min(uid.size(), sizeof(r.data[role].uid)),
				    r.data[role].uid);
		});
	}
	static void coproc_act_sign(int role, const Bytes &sign)
	{
		host::coproc_edit<batt_ct_act_sign_resp>(BATTERY_OEM_CT_ACT_SIGN, [&](auto &r) {
			r.data[role].status = 0;
			std::memcpy(r.data[role].act_sign, sign.data(),
				    sizeof(r.data[role].act_sign));
		});
	}
	static void coproc_mark(int role, int32_t mark)
	{
		host::coproc_edit<batt_ct_original_mark_resp>(BATTERY_OEM_CT_ORIGINAL_MARK,
							      [&](auto &r) {
								      r.data[role] = {0, mark};
							      });
	}
	static void coproc_auth(int role, int32_t auth)
	{
		host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH, [&](auto &r) {
			r.data[role] = {0, auth};
		});
	}

	// The coprocessor answers for both batteries as tests/data/batteries.scn
	// says. Takes the log lines so far.
	static void batteries() { play(battct_batteries_scn, "batteries.scn"); }

	// The record that the coprocessor answers now, and the bytes of a
	// role's entry in it.
	template <class Resp> static Resp answered(enum tolvane_glink_oem_property_id id)
	{
		Resp resp;
		const Bytes record = host::coproc_record(id);
		EXPECT_EQ(record.size(), sizeof(resp));
		std::memcpy(&resp, record.data(), sizeof(resp));
		return resp;
	}
	static Bytes answered_sn(int role)
	{
		const auto resp = answered<batt_ct_sn_resp>(BATTERY_OEM_CT_SN);
		const auto &e = resp.data[role];
		return Bytes(e.sn, e.sn + sizeof(e.sn));
	}
	static Bytes answered_uid(int role)
	{
		const auto resp = answered<batt_ct_uid_resp>(BATTERY_OEM_CT_UID);
		const auto &e = resp.data[role];
		return Bytes(e.uid, e.uid + std::min<size_t>(e.uid_len, sizeof(e.uid)));
	}
	static Bytes answered_act_sign(int role)
	{
		const auto resp = answered<batt_ct_act_sign_resp>(BATTERY_OEM_CT_ACT_SIGN);
		const auto &e = resp.data[role];
		return Bytes(e.act_sign, e.act_sign + sizeof(e.act_sign));
	}

	// Bytes as the hex pages show them.
	static std::string upper_hex(const Bytes &bytes)
	{
		std::string text;
		for (uint8_t b : bytes) {
			char digits[3];
			std::snprintf(digits, sizeof(digits), "%02X", b);
			text += digits;
		}
		return text;
	}

	// The attribute record of a row of the table, as a handler receives it.
	static struct device_attribute *attr_of_row(size_t row)
	{
		return reinterpret_cast<struct device_attribute *>(
			g_sh_sysfs_attr_group.attrs[row]);
	}

	static struct sh_battct_dev *record(struct platform_device *pdev)
	{
		return static_cast<struct sh_battct_dev *>(host::drvdata(pdev));
	}

	struct platform_device *sh0 = nullptr;
	struct platform_device *sh1 = nullptr;
};

} // namespace battct_test
