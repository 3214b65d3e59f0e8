// SPDX-License-Identifier: GPL-2.0
// The benchmarks' board and the checker operations they call.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "battct_batteries.h"
#include "battct_demo_board.h"
#include "board.h"
#include "host_backend.h"

namespace bench {

// Sets up a host-simulated board for the benchmarks and supplies the named checker operations they
// run on it. The constructor resets the host, loads the device tree, finds both devices, starts
// the module and then plays the battery scenario; the destructor unloads the module. The host and
// the log level are global state, so boards must not overlap. answers() uses a short-lived board
// to collect reference values, while registered() and checker_run() reach a device's operation
// table through the host.
Board::Board(bool info)
{
	host::reset();
	g_sh_log_tag.level = info ? LOG_LEVEL_DEFAULT : LOG_LEVEL_DEFAULT & ~LOG_LEVEL_INFO;
	std::string error;
	if (host::load_device_tree_blob(battct_demo_board_dtb.data(), battct_demo_board_dtb.size(),
					&error) < 0 ||
	    !(sh0 = host::find_device("sh0")) || !(sh1 = host::find_device("sh1")) ||
	    host::module_init())
		std::abort();
	play(battct_batteries_scn, "batteries.scn");
	// Drops the set-up messages, so a benchmark that takes the log later, as dump does, sees only
	// its own.
	host::log_take();
}

namespace {

// Copies the coprocessor's raw record into a typed response; the record must hold at least
// sizeof(Resp) bytes.
template <class Resp> Resp answered(enum tolvane_glink_oem_property_id id)
{
	Resp resp;
	const std::vector<uint8_t> record = host::coproc_record(id);
	std::memcpy(&resp, record.data(), sizeof(resp));
	return resp;
}

} // namespace

const Answers &answers()
{
	// The lambda runs once, on the first call. Its board is gone when it returns, so the fields
	// hold copies, not pointers into the host.
	static const Answers sh0 = [] {
		const Board board(false);
		Answers a;
		a.ic_type = answered<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE).data[0].type;
		const auto sn = answered<batt_ct_sn_resp>(BATTERY_OEM_CT_SN).data[0];
		a.sn_bin.assign(sn.sn, sn.sn + sizeof(sn.sn));
		uint8_t text[SH_SN_ASC_LEN + 1];
		if (sh_battct_sn_bin2asc(sn.sn, SH_SN_BIN_LEN, text))
			std::abort();
		a.sn = sh_battct_text(text);
		// The type is the sixth serial-number character, then the fifth.
		a.batt_type = {a.sn[5], a.sn[4]};
		const auto uid = answered<batt_ct_uid_resp>(BATTERY_OEM_CT_UID).data[0];
		// Only uid_len bytes are taken, unlike the serial number and signature, which fill their
		// whole arrays.
		a.uid.assign(uid.uid, uid.uid + uid.uid_len);
		const auto sign = answered<batt_ct_act_sign_resp>(BATTERY_OEM_CT_ACT_SIGN).data[0];
		a.act_sign.assign(sign.act_sign, sign.act_sign + sizeof(sign.act_sign));
		a.mark = answered<batt_ct_original_mark_resp>(BATTERY_OEM_CT_ORIGINAL_MARK)
				 .data[0]
				 .original_mark;
		a.auth = answered<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH).data[0].auth;
		a.lock = answered<batt_ct_actsign_lock_resp>(BATTERY_OEM_CT_ACT_LOCK).data[0].lock;
		return a;
	}();
	return sh0;
}

Board::~Board()
{
	host::module_exit();
	host::log_take();
}

// Returns a copy of the table, so benchmarks can call operations directly without the host's
// bookkeeping. Aborts when registration fails or leaves no table.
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

// The selector is a template argument because Operation::call is a plain function pointer and
// cannot carry captured state.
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

// Compares text, not pointers; the returned reference stays valid because the table is static.
const Operation &operation(const char *name)
{
	for (const Operation &op : kOperations)
		if (std::string_view(op.name) == name)
			return op;
	std::abort();
}

// *ret is written only if the host runs the lambda, so on false it keeps the caller's value.
bool checker_run(struct platform_device *pdev, const Operation &op, int *ret)
{
	return host::checker_call(pdev, [&](const auto &ops) { *ret = op.call(ops, pdev); });
}

} // namespace bench
