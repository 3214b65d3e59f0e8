// SPDX-License-Identifier: GPL-2.0
// One board, the module and the captured log: each test starts from a fresh
// boot and reads as the situation, the call and what must follow.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "sh366003_battct.h"

namespace battct_test {

constexpr const char *kMain = "sinowealth,sh366003";
constexpr const char *kAux = "auxsinowealth,sh366003";

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// "0123456789ABCDEF" packed; its battery type is 54.
inline const Bytes kSnBin = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
			     0x36, 0x78, 0x94, 0x1b, 0xcd, 0xef};
inline const char *const kSnBinDump = "sn_bin-12: 30 31 32 33 34 35 36 78 94 1b cd ef";
// "SAMPLE123AX4B5C6" packed; its battery type is EL.
inline const Bytes kSampleBin = {0x53, 0x41, 0x4d, 0x50, 0x4c, 0x45,
				 0x31, 0x23, 0xa5, 0x84, 0xb5, 0xc6};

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

	// The usual board: sh0 (role 0) and sh1 (role 1), module loaded.
	void two_batteries()
	{
		sh0 = node("sh0", kMain, 0);
		sh1 = node("sh1", kAux, 1);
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
