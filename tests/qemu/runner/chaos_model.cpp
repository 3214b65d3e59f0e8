// SPDX-License-Identifier: GPL-2.0
#include "chaos_model.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "battct/battct_core.h"
#include "battct/battct_messages.h"
#include "messages.h"
#include "records.h"
#include "outside/pavex_log.h"
#include "script.h"

namespace chaos {

namespace {

// The kernel's levels of the driver's error and information lines.
constexpr int kKernErr = 3;
constexpr int kKernInfo = 6;

// The serial number's positions stored as one hexadecimal digit (bit p for
// position p); the others hold a whole byte.
constexpr unsigned kSnNibbles = 0xFB80;
constexpr std::size_t kSnChars = 16;

std::size_t index_of(enum tolvane_glink_oem_property_id id)
{
	const auto &all = properties();
	for (std::size_t i = 0; i < all.size(); i++)
		if (all[i].id == id)
			return i;
	throw std::logic_error("not a certification property: " + std::to_string(unsigned(id)));
}

// The role's entry of a record of Resp.
template <class Resp> auto entry_of(const bytes &record, int role)
{
	Resp resp;
	std::memcpy(&resp, record.data(), sizeof(resp));
	return resp.data[role];
}

void put32(uint8_t *at, uint32_t value)
{
	std::memcpy(at, &value, sizeof(value));
}

// The text of a zero-terminated byte string.
std::string text_of(const std::string &chars)
{
	return chars.substr(0, chars.find('\0'));
}

std::string number_page(const char *label, int32_t value)
{
	return label + std::to_string(value) + "\n";
}

// The 16 characters of a packed serial number.
std::string unpacked_sn(const uint8_t (&bin)[BATT_CT_SN_BIN_LEN])
{
	std::string text;
	for (unsigned p = 0, bit = 0; p < kSnChars; p++) {
		const uint8_t b = bin[bit / 8];
		const bool high = bit % 8 == 0;
		if (kSnNibbles >> p & 1) {
			text += scenario::hex_upper(&b, 1)[high ? 0 : 1];
			bit += 4;
		} else {
			text += char(high ? b : (b & 0x0F) << 4 | bin[bit / 8 + 1] >> 4);
			bit += 8;
		}
	}
	return text;
}

// The page that a file shows for the role's entry of a record, or nullopt
// where the entry makes its fetch fail.
using show_fn = std::function<std::optional<std::string>(const bytes &record, int role)>;

// What show() makes of the role's entry of a record of Resp, once its
// status is 0: a page, or nullopt where the driver refuses the entry.
template <class Resp, class Show> show_fn shown(Show show)
{
	return [show](const bytes &record, int role) -> std::optional<std::string> {
		const auto e = entry_of<Resp>(record, role);
		if (e.status)
			return std::nullopt;
		return show(e);
	};
}

struct file_row {
	const char *name;
	enum tolvane_glink_oem_property_id id; // what a read fetches
	show_fn show;
	const char *failure; // the page of a failed fetch
};

const std::vector<file_row> &files()
{
	static const std::vector<file_row> rows = {
		{"ic_type", BATTERY_OEM_CT_IC_TYPE, shown<batt_ct_ic_type_resp>([](const auto &e) {
			 return number_page("ic type : ", e.type);
		 }),
		 "get ic type fail\n"},
		{"uid", BATTERY_OEM_CT_UID, shown<batt_ct_uid_resp>([](const auto &e) {
			 if (e.uid_len > BATT_CT_UID_LEN)
				 return std::optional<std::string>();
			 return std::optional("uid:" + scenario::hex_upper(e.uid, e.uid_len) +
					      "\n");
		 }),
		 "get uid fail\n"},
		// Characters 5 and 4 of the serial number cached: one fetched before.
		{"batt_type", BATTERY_OEM_CT_SN, shown<batt_ct_sn_resp>([](const auto &e) {
			 const std::string sn = unpacked_sn(e.sn);
			 return "batt type : " + text_of({sn[5], sn[4]}) + "\n";
		 }),
		 "get batt type fail\n"},
		{"sn", BATTERY_OEM_CT_SN, shown<batt_ct_sn_resp>([](const auto &e) {
			 return "sn : " + text_of(unpacked_sn(e.sn)) + "\n";
		 }),
		 "get sn fail\n"},
		{"auth", BATTERY_OEM_CT_AUTH, shown<batt_ct_auth_resp>([](const auto &e) {
			 return number_page("auth : ", e.auth != 0);
		 }),
		 "get auth fail\n"},
		{"actsig", BATTERY_OEM_CT_ACT_SIGN, shown<batt_ct_act_sign_resp>([](const auto &e) {
			 return "act_sign:" + scenario::hex_upper(e.act_sign, sizeof(e.act_sign)) +
				"\n";
		 }),
		 "get act signature fail\n"},
		{"org_spar", BATTERY_OEM_CT_ORIGINAL_MARK,
		 shown<batt_ct_original_mark_resp>(
			 [](const auto &e) { return number_page("source : ", e.original_mark); }),
		 "get source fail\n"},
		{"actsig_lock", BATTERY_OEM_CT_ACT_LOCK,
		 shown<batt_ct_actsign_lock_resp>(
			 [](const auto &e) { return number_page("act sign lock : ", e.lock); }),
		 "get act lock fail\n"},
	};
	return rows;
}

const file_row &row_of(const std::string &file)
{
	for (const file_row &row : files())
		if (file == row.name)
			return row;
	throw std::logic_error("no page model for " + file);
}

bool writable(const std::string &file)
{
#define CHAOS_FILE_MODE(name, mode, id) {#name, mode},
	static const std::map<std::string, unsigned> modes = {
		SH_BATTCT_SYSFS_FILES(CHAOS_FILE_MODE)};
#undef CHAOS_FILE_MODE
	return modes.at(file) & 0200;
}

std::string quoted(const std::string &bytes)
{
	return "\"" + scenario::page_escape(bytes) + "\"";
}

// An error, which only the device's changes explain: its files are gone
// once its driver is (-ENOENT), or while a probe has not made them yet; an
// open file removed answers -ENODEV; a probe that has made its files but
// not yet stored its record answers -EINVAL.
std::string judge_error(const topology &t, int64_t ret)
{
	if (t.settled && t.bound)
		return scenario::error_text(ret) + " while the device had its driver";
	if (t.settled)
		return ret == -ENOENT
			       ? ""
			       : scenario::error_text(ret) + " while the device had no driver";
	if (ret == -ENOENT || (ret == -ENODEV && t.removed) || (ret == -EINVAL && t.probed))
		return "";
	return scenario::error_text(ret) + " while the device " +
	       (t.probed    ? "was probed"
		: t.removed ? "was removed"
			    : "changed");
}

// Bytes handed out: the pointer and len bytes behind it.
bool handed(const scenario::op_result &r, uint32_t len)
{
	return !r.data_null && r.len == len && r.data.size() == len;
}

bool handed_at_most(const scenario::op_result &r, uint32_t max)
{
	return handed(r, std::min(r.len, max));
}

bool nothing_handed(const scenario::op_result &r)
{
	return r.data_null && r.len == 0;
}

// A serial number handed out: its hexadecimal positions hold digits, even
// while a read rewrites the cache behind the checker's copy.
bool sn_chars(const std::vector<uint8_t> &data)
{
	for (std::size_t p = 0; p < data.size(); p++)
		if (kSnNibbles >> p & 1 && !std::strchr("0123456789ABCDEF", data[p]))
			return false;
	return true;
}

// Whether an operation that fetches a value answered either with it or
// with the failure that the operation gives.
bool value_or_failure(const scenario::op_result &r, bool value, int failure)
{
	return (r.ret == 0 && value) || (r.ret == failure && nothing_handed(r));
}

bool may_answer(const offered &offers, const access &a, const scenario::op_call &call,
		const scenario::op_result &r)
{
	const bool plain = r.verdict == KEY_NOT_READ && r.value == INT_MAX;
	switch (call.op) {
	case scenario::op::get_ic_type:
		return plain && nothing_handed(r) &&
		       (r.ret == LOCAL_IC_TYPE ||
			offers.shows("ic_type", a.role, number_page("ic type : ", r.ret), a.end));
	case scenario::op::get_ic_uuid:
		return plain && value_or_failure(r, handed_at_most(r, BATT_CT_UID_LEN), -EINVAL);
	case scenario::op::get_batt_type:
		return plain && value_or_failure(r, handed(r, 2), -EPERM);
	case scenario::op::get_batt_sn:
		return plain &&
		       value_or_failure(r, handed(r, kSnChars) && sn_chars(r.data), -EINVAL);
	case scenario::op::prepare:
		if (call.arg == RES_CT)
			return plain &&
			       value_or_failure(r, handed_at_most(r, BATT_CT_UID_LEN), -EINVAL);
		if (call.arg == RES_ACT)
			return plain &&
			       value_or_failure(r, handed(r, BATT_CT_ACT_SIGN_LEN), -EINVAL);
		return plain && r.ret == 0 && nothing_handed(r);
	case scenario::op::certification:
		return nothing_handed(r) && r.value == INT_MAX &&
		       ((r.ret == 0 && r.verdict == KEY_PASS &&
			 offers.shows("auth", a.role, "auth : 1\n", a.end)) ||
			(r.ret == -EINVAL && r.verdict == KEY_FAIL_UNMATCH));
	case scenario::op::set_act_signature:
		return plain && r.ret == 0 && nothing_handed(r);
	case scenario::op::set_batt_safe_info: {
		const bool known = call.arg == BATT_CHARGE_CYCLES || call.arg == BATT_SPARE_PART ||
				   call.arg == BATT_CERT_READY;
		return r.verdict == KEY_NOT_READ && r.value == call.value && nothing_handed(r) &&
		       r.ret == (known ? 0 : -EINVAL);
	}
	case scenario::op::get_batt_safe_info:
		if (r.verdict != KEY_NOT_READ || !nothing_handed(r))
			return false;
		if (call.arg == BATT_CHARGE_CYCLES)
			return r.ret == 0 && r.value == -1;
		// Only a registration makes the table that the operation came through.
		if (call.arg == BATT_CERT_READY)
			return r.ret == 0 && r.value == CERT_READY;
		if (call.arg == BATT_SPARE_PART && r.ret == 0)
			return offers.shows("org_spar", a.role, number_page("source : ", r.value),
					    a.end);
		return r.ret == -EINVAL && r.value == INT_MAX;
	}
	return false;
}

} // namespace

const std::array<property, kProperties> &properties()
{
	static const std::array<property, kProperties> all = {{
		{BATTERY_OEM_CT_IC_TYPE, sizeof(batt_ct_ic_type_resp)},
		{BATTERY_OEM_CT_SN, sizeof(batt_ct_sn_resp)},
		{BATTERY_OEM_CT_UID, sizeof(batt_ct_uid_resp)},
		{BATTERY_OEM_CT_ACT_SIGN, sizeof(batt_ct_act_sign_resp)},
		{BATTERY_OEM_CT_ORIGINAL_MARK, sizeof(batt_ct_original_mark_resp)},
		{BATTERY_OEM_CT_AUTH, sizeof(batt_ct_auth_resp)},
		{BATTERY_OEM_CT_ACT_LOCK, sizeof(batt_ct_actsign_lock_resp)},
	}};
	return all;
}

bytes garbage_record(const property &prop, garbage kind, std::mt19937_64 &rng)
{
	bytes record(prop.size);
	if (kind == garbage::zero)
		return record;
	for (uint8_t &b : record)
		b = uint8_t(rng());
	if (kind == garbage::random)
		return record;
	const std::size_t entry = prop.size / BATT_CT_ROLE_NUM;
	for (std::size_t role = 0; role < BATT_CT_ROLE_NUM; role++) {
		uint8_t *e = record.data() + role * entry;
		put32(e, 0); // every entry's status
		// Half the IC types register; most lengths are near the field's
		// size, up to a few bytes past it.
		if (prop.id == BATTERY_OEM_CT_IC_TYPE && rng() % 2)
			put32(e + offsetof(batt_ct_ic_type, type), SINO_SH366003_TYPE + rng() % 2);
		if (prop.id == BATTERY_OEM_CT_UID && rng() % 4)
			put32(e + offsetof(batt_ct_uid, uid_len), rng() % (BATT_CT_UID_LEN + 9));
	}
	return record;
}

void offered::offer(enum tolvane_glink_oem_property_id id, const bytes &record)
{
	const std::size_t p = index_of(id);
	if (record.size() != properties()[p].size)
		throw std::logic_error("a record of the wrong size");
	std::lock_guard<std::mutex> guard(lock_);
	const std::size_t index = records_[p].size();
	records_[p].push_back(record);
	for (const file_row &row : files())
		for (int role = 0; row.id == id && role < BATT_CT_ROLE_NUM; role++)
			if (const std::optional<std::string> page = row.show(record, role))
				pages_[{row.name, role}].try_emplace(*page, index);
}

void offered::budget_set()
{
	std::lock_guard<std::mutex> guard(lock_);
	budgets_set_++;
}

void offered::budget_spent()
{
	std::lock_guard<std::mutex> guard(lock_);
	budgets_spent_++;
}

offered::mark offered::now() const
{
	std::lock_guard<std::mutex> guard(lock_);
	mark m;
	for (std::size_t p = 0; p < kProperties; p++)
		m.records[p] = records_[p].size();
	m.budgets_set = budgets_set_;
	m.budgets_spent = budgets_spent_;
	return m;
}

bool offered::shows(const std::string &file, int role, const std::string &page,
		    const mark &end) const
{
	const std::size_t p = index_of(row_of(file).id);
	std::lock_guard<std::mutex> guard(lock_);
	const auto pages = pages_.find({file, role});
	if (pages == pages_.end())
		return false;
	const auto first = pages->second.find(page);
	return first != pages->second.end() && first->second < end.records[p];
}

bool offered::may_fail(enum tolvane_glink_oem_property_id id, int role, const mark &begin,
		       const mark &end) const
{
	if (end.budgets_set > begin.budgets_spent)
		return true;
	const std::size_t p = index_of(id);
	const file_row &row = *std::find_if(files().begin(), files().end(),
					    [&](const file_row &f) { return f.id == id; });
	std::lock_guard<std::mutex> guard(lock_);
	// At the start the stand-in answers the last record offered, or the one
	// before while the last is on its way there.
	for (std::size_t k = begin.records[p] < 2 ? 0 : begin.records[p] - 2; k < end.records[p];
	     k++)
		if (!row.show(records_[p][k], role))
			return true;
	return false;
}

std::string judge_read(const offered &offers, const access &a, const std::string &file,
		       const scenario::read_result &r)
{
	const file_row &row = row_of(file);
	const topology &t = a.device;
	if (r.ret < 0)
		return judge_error(t, r.ret);
	const std::string page = r.page.substr(0, std::size_t(r.ret));
	const std::string role = std::to_string(a.role);
	if (t.settled && !t.bound)
		return quoted(page) + " while the device had no driver";
	if (page == row.failure) {
		if (offers.may_fail(row.id, a.role, a.begin, a.end))
			return "";
		return quoted(page) + ", though no failure was injected and every record that " +
		       "may have answered holds a valid entry for role " + role;
	}
	if (offers.shows(file, a.role, page, a.end))
		return "";
	return quoted(page) + ": not the page of role " + role + "'s entry of any record offered";
}

std::string judge_write(const access &a, const std::string &file, std::size_t count, int64_t ret)
{
	const topology &t = a.device;
	const bool may_write = writable(file);
	if (ret >= 0 && t.settled && !t.bound)
		return "took " + std::to_string(ret) + " bytes while the device had no driver";
	if (ret >= 0 && !may_write)
		return "took " + std::to_string(ret) + " bytes though the file is read-only";
	if (ret >= 0)
		return uint64_t(ret) == count ? ""
					      : "took " + std::to_string(ret) + " of " +
							std::to_string(count) + " bytes";
	// Opening a read-only file for writing is refused while it exists.
	if (!may_write && ret == -EACCES && !(t.settled && !t.bound))
		return "";
	if (!may_write && t.settled && t.bound)
		return scenario::error_text(ret) + " for a read-only file, not -13 EACCES";
	return judge_error(t, ret);
}

std::string judge_register(const offered &offers, const access &a,
			   const std::optional<scenario::register_result> &r)
{
	const topology &t = a.device;
	if (!r)
		return t.settled && t.bound ? "no enrolled node while the device had its driver"
					    : "";
	const std::string answer =
		"ret=" + std::to_string(r->ret) + " slots=" + std::to_string(r->slots);
	if (t.settled && !t.bound)
		return answer + " while the device had no driver";
	if (r->ret == 0 && r->slots == SH_BATTCT_CHECKER_OP_NUM) {
		const std::string role = std::to_string(a.role);
		if (offers.shows("ic_type", a.role, number_page("ic type : ", SINO_SH366003_TYPE),
				 a.end) ||
		    offers.shows("ic_type", a.role, number_page("ic type : ", SINO_DJY_TYPE),
				 a.end))
			return "";
		return answer + ", though no record offered an SH366003-class IC for role " + role;
	}
	// A failed IC check; or a probe that has enrolled the node but not yet
	// stored its record.
	if (r->slots == 0 && (r->ret == -ENXIO || (r->ret == -EINVAL && t.probed)))
		return "";
	return answer + " is no answer of a registration";
}

std::string answer_text(const scenario::op_result &r)
{
	return "ret=" + std::to_string(r.ret) + " len=" + std::to_string(r.len) + " data=" +
	       (r.data_null ? "null" : scenario::hex_upper(r.data.data(), r.data.size())) +
	       " verdict=" + std::to_string(r.verdict) + " value=" + std::to_string(r.value);
}

std::string judge_op(const offered &offers, const access &a, const scenario::op_call &call,
		     const std::optional<scenario::op_result> &r)
{
	const topology &t = a.device;
	if (!r)
		return t.settled && t.bound && t.registered
			       ? "no table, though the device registered since its probe"
			       : "";
	if (t.settled && !t.bound)
		return answer_text(*r) + " while the device had no driver";
	return may_answer(offers, a, call, *r) ? "" : answer_text(*r) + " is no answer it may give";
}

std::string judge_log_line(int level, const std::string &text)
{
	const std::string line = from_log::unescape(text);
	const struct {
		std::string tag;
		int level, kernel_level;
	} tags[] = {
		{from_log::tag_prefix(SH_ERR_PREFIX), LOG_LEVEL_ERR, kKernErr},
		{from_log::tag_prefix(SH_INFO_PREFIX), LOG_LEVEL_INFO, kKernInfo},
	};
	for (const auto &tag : tags) {
		if (!line.starts_with(tag.tag))
			continue;
		if (level != tag.kernel_level)
			return "logged at level " + std::to_string(level) + ", not " +
			       std::to_string(tag.kernel_level) + ": " + quoted(line);
		const from_log::message m =
			from_log::parse_message({0, tag.level, line.substr(tag.tag.size()), {}});
		return m.id == from_log::msg::unknown
			       ? "not a line of the driver's: " + quoted(line)
			       : "";
	}
	for (const auto &tag : tags) {
		const from_log::message m = from_log::parse_message({0, tag.level, line, {}});
		if (m.id == from_log::msg::DUMP ||
		    (m.id != from_log::msg::unknown && m.name.starts_with("sh_battct_")))
			return "a line of the driver without its tag: " + quoted(line);
	}
	return "";
}

} // namespace chaos
