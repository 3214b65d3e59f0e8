// SPDX-License-Identifier: GPL-2.0
// The benchmarks' board and the checker operations they call.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "board.h"

namespace bench {

uint8_t act_sign_byte(unsigned i)
{
	return static_cast<uint8_t>(0xa5 ^ (i * 7));
}

Board::Board(bool info)
{
	host::reset();
	g_sh_log_tag.level = info ? LOG_LEVEL_DEFAULT : LOG_LEVEL_DEFAULT & ~LOG_LEVEL_INFO;
	sh0 = host::add_node({"sh0", {"sinowealth,sh366003"}, {{"role", 0}}});
	sh1 = host::add_node({"sh1", {"auxsinowealth,sh366003"}, {{"role", 1}}});
	if (host::module_init())
		std::abort();
	for (int role = 0; role < BATT_CT_ROLE_NUM; role++) {
		host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE, [&](auto &r) {
			r.data[role] = {0, kIcType};
		});
		host::coproc_edit<batt_ct_actsign_lock_resp>(BATTERY_OEM_CT_ACT_LOCK, [&](auto &r) {
			r.data[role] = {0, kLock};
		});
		host::coproc_edit<batt_ct_original_mark_resp>(BATTERY_OEM_CT_ORIGINAL_MARK,
							      [&](auto &r) {
								      r.data[role] = {0, kMark};
							      });
		host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH, [&](auto &r) {
			r.data[role] = {0, kAuth};
		});
		host::coproc_edit<batt_ct_sn_resp>(BATTERY_OEM_CT_SN, [&](auto &r) {
			r.data[role].status = 0;
			std::memcpy(r.data[role].sn, kSnBin, sizeof(kSnBin));
		});
		host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [&](auto &r) {
			r.data[role].status = 0;
			r.data[role].uid_len = sizeof(kUid);
			std::memcpy(r.data[role].uid, kUid, sizeof(kUid));
		});
		host::coproc_edit<batt_ct_act_sign_resp>(BATTERY_OEM_CT_ACT_SIGN, [&](auto &r) {
			r.data[role].status = 0;
			for (unsigned i = 0; i < SH_ACT_SIGN_LEN; i++)
				r.data[role].act_sign[i] = act_sign_byte(i);
		});
	}
	host::log_take();
}

Board::~Board()
{
	host::module_exit();
	host::log_take();
}

struct batt_ct_ops Board::registered(struct platform_device *pdev)
{
	struct batt_ct_ops ops = {};
	const auto reg = host::checker_register(pdev);
	if (!reg || reg->ret || !host::checker_call(pdev, [&](const auto &table) { ops = table; }))
		std::abort();
	host::log_take();
	return ops;
}

namespace {

template <enum batt_safe_info_t selector>
int get_safe_info(const struct batt_ct_ops &ops, struct platform_device *pdev)
{
	int32_t value;
	return ops.get_batt_safe_info(pdev, selector, &value);
}

template <enum res_type type>
int prepare(const struct batt_ct_ops &ops, struct platform_device *pdev)
{
	struct batt_res res = {};
	return ops.prepare(pdev, type, &res);
}

const Operation kOperations[] = {
	{"get_ic_type",
	 [](const auto &ops, auto *pdev) { return static_cast<int>(ops.get_ic_type(pdev)); }},
	{"get_ic_uuid",
	 [](const auto &ops, auto *pdev) {
		 const uint8_t *uid;
		 uint32_t len;
		 return ops.get_ic_uuid(pdev, &uid, &len);
	 }},
	{"get_batt_sn",
	 [](const auto &ops, auto *pdev) {
		 const uint8_t *sn;
		 uint32_t len;
		 return ops.get_batt_sn(pdev, nullptr, &sn, &len);
	 }},
	{"get_batt_type",
	 [](const auto &ops, auto *pdev) {
		 const uint8_t *type;
		 uint32_t len;
		 return ops.get_batt_type(pdev, &type, &len);
	 }},
	{"prepare RES_CT", prepare<RES_CT>},
	{"prepare RES_ACT", prepare<RES_ACT>},
	{"certification",
	 [](const auto &ops, auto *pdev) {
		 struct batt_res res = {};
		 enum key_cr verdict;
		 return ops.certification(pdev, &res, &verdict);
	 }},
	{"safe info CHARGE_CYCLES", get_safe_info<BATT_CHARGE_CYCLES>},
	{"safe info SPARE_PART", get_safe_info<BATT_SPARE_PART>},
	{"safe info CERT_READY", get_safe_info<BATT_CERT_READY>},
	{"safe info MATCH_ABILITY", get_safe_info<BATT_MATCH_ABILITY>},
	{"set CERT_READY",
	 [](const auto &ops, auto *pdev) {
		 int32_t value = 0;
		 return ops.set_batt_safe_info(pdev, BATT_CERT_READY, &value);
	 }},
};

} // namespace

const Operation &operation(const char *name)
{
	for (const Operation &op : kOperations)
		if (std::string_view(op.name) == name)
			return op;
	std::abort();
}

bool checker_run(struct platform_device *pdev, const Operation &op, int *ret)
{
	return host::checker_call(pdev, [&](const auto &ops) { *ret = op.call(ops, pdev); });
}

} // namespace bench
