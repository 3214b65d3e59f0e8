// SPDX-License-Identifier: GPL-2.0
#include "command_lines.h"

#include <charconv>

#include "battct/battct_errno.h"
#include "outside/tolvane_oem_glink.h"
#include "script.h"

namespace from_log {

const prop_info kProps[prop_count] = {
	{"ic_type", "type", 0, "sh_battct_read_ic_type", msg::READ_GLINK_FAIL},
	{"sn", "sn", BATT_CT_SN_BIN_LEN, "sh_battct_read_sn", msg::GLINK_FAIL_RET},
	{"uid", "uid", BATT_CT_UID_LEN, "sh_battct_read_uid", msg::READ_GLINK_FAIL},
	{"act_sign", "sig", BATT_CT_ACT_SIGN_LEN, "sh_battct_read_act_sign", msg::READ_GLINK_FAIL},
	{"original_mark", "mark", 0, "sh_battct_read_source", msg::GLINK_FAIL},
	{"auth", "auth", 0, "sh_battct_read_auth", msg::READ_GLINK_FAIL},
	{"act_lock", "lock", 0, "sh_battct_read_actsign_lock", msg::READ_GLINK_FAIL},
};

arg any()
{
	return {arg::any, {}};
}

arg var(std::string name)
{
	return {arg::bind, std::move(name)};
}

arg is(std::string value)
{
	return {arg::equal, std::move(value)};
}

std::optional<std::string> driver_lines::text(const std::string &name) const
{
	auto it = vars_.find(name);
	if (it == vars_.end())
		return std::nullopt;
	return it->second;
}

std::optional<int64_t> driver_lines::number(const std::string &name) const
{
	std::optional<std::string> t = text(name);
	if (!t)
		return std::nullopt;
	int64_t value;
	auto [end, error] = std::from_chars(t->data(), t->data() + t->size(), value);
	if (error != std::errc() || end != t->data() + t->size())
		return std::nullopt;
	return value;
}

std::vector<uint8_t> bytes_of(const std::string &hex)
{
	std::vector<uint8_t> bytes;
	for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
	return bytes;
}

namespace {

// ---- the property readers ----------------------------------------------------------

// The variable of a property's value or field.
std::string key(prop_id p, const char *what)
{
	return std::string(kProps[p].name) + "." + what;
}

bool is_sh366003(int64_t type)
{
	return type == SINO_SH366003_TYPE || type == SINO_DJY_TYPE;
}

// The lines of a successful read of p, and the value they show.
void read_value(driver_lines &t, device &n, prop_id p, answer &a)
{
	const char *reader = kProps[p].reader;
	const std::string v = key(p, "value");
	switch (p) {
	case ic_type:
		t.line(msg::TYPE_IC_TYPE, reader, {var(v), var(v)});
		break;
	case sn:
		t.dump("sn_bin", var(v));
		n.sn_ready = true;
		break;
	case uid:
		t.line(msg::SUCC, reader);
		t.dump("uid_bin", var(v));
		n.uid_ready = true;
		break;
	case act_sign:
		t.line(msg::SUCC, reader);
		t.dump("ract_sign", var(v));
		n.act_sig_ready = true;
		break;
	case original_mark:
		t.line(msg::ORIGINAL_MARK, reader, {var(v)});
		n.source_ready = true;
		break;
	case auth:
		t.line(msg::AUTH_SHA_PASS, reader, {var(v), any()});
		break;
	case act_lock:
		t.line(msg::LOCK, reader, {var(v), var(v)});
		break;
	case prop_count:
		break;
	}
	if (!kProps[p].bytes)
		a.value = t.number(v);
	else if (std::optional<std::string> hex = t.text(v))
		a.bytes = bytes_of(*hex);
}

// A fetch of p by the device's reader: its lines, and the answer they take.
// True when it succeeded; the reader has then set its ready flag.
bool read_property(driver_lines &t, device &n, prop_id p)
{
	const prop_info &info = kProps[p];
	answer a{p, *n.role};
	switch (t.choose(p == uid ? 4 : 3)) {
	case 0:
		read_value(t, n, p, a);
		t.answers.push_back(a);
		return true;
	case 1:
		t.line(msg::STATUS_FAIL, info.reader, {var(key(p, "status"))});
		a.status = t.number(key(p, "status"));
		if (!a.status)
			a.status_outcome = {[](int64_t status) { return status != 0; }, 1,
					    "the failure's status is not logged"};
		break;
	case 2:
		if (info.glink_fail == msg::GLINK_FAIL_RET)
			t.line(info.glink_fail, info.reader, {var(key(p, "ret"))});
		else
			t.line(info.glink_fail, info.reader);
		a.fails = true;
		if (std::optional<int64_t> ret = t.number(key(p, "ret")))
			a.fail_ret = int32_t(*ret);
		break;
	default:
		t.line(msg::MEMCPY_FAIL, info.reader);
		a.uid_too_long = true;
		break;
	}
	t.answers.push_back(a);
	return false;
}

// ---- file reads ----------------------------------------------------------------------

struct file_read {
	msg opens;       // the line that opens a read
	prop_id fetches; // prop_count: the battery type, derived from the serial number
};

// What a read of each attribute file logs first and fetches, by the file's id.
namespace file_reads {
constexpr file_read IC_TYPE = {msg::GET_IC_TYPE, ic_type}, UID = {msg::GET_UID, uid},
		    BATT_TYPE = {msg::GET_BATT_TYPE, prop_count}, BATT_SN = {msg::GET_SN, sn},
		    AUTH = {msg::GET_AUTH, auth}, ACT_SIG = {msg::GET_ACT_SIGNATURE, act_sign},
		    SPAR_CK = {msg::GET_SOURCE, original_mark},
		    ACT_LOCK = {msg::GET_ACT_LOCK, act_lock};
} // namespace file_reads

struct file {
	const char *name;
	file_read read;
};

const file kFiles[] = {
#define FROM_LOG_FILE(name, mode, id) {#name, file_reads::id},
	SH_BATTCT_SYSFS_FILES(FROM_LOG_FILE)
#undef FROM_LOG_FILE
};

// The battery type derived from the cached serial number, read first when
// none is cached; false when that read failed.
bool read_batt_type(driver_lines &t, device &n)
{
	if (!n.sn_ready && !read_property(t, n, sn)) {
		t.line(msg::READ_SN_FAIL, "sh_battct_read_batt_type");
		return false;
	}
	t.line(msg::BATT_TYPE, "sh_battct_read_batt_type", {any()});
	n.batt_type_ready = true;
	return true;
}

void read_file(driver_lines &t, device &n, command &c, const file &f)
{
	c = {"read", f.name};
	t.line(f.read.opens, "sh_battct_sysfs_show");
	if (f.read.fetches == prop_count)
		read_batt_type(t, n);
	else
		read_property(t, n, f.read.fetches);
}

// ---- writes ------------------------------------------------------------------------

// Stands for bytes of a written text that no line shows.
constexpr char kFiller = 'x';

// A text as the scenario language writes it: a word, or quoted with escapes.
std::string quote(const std::string &bytes)
{
	bool word = !bytes.empty();
	for (unsigned char c : bytes)
		word &= c > 0x20 && c < 0x7f && c != '"' && c != '#' && c != '\\';
	return word ? bytes : "\"" + scenario::page_escape(bytes) + "\"";
}

// A number the driver refused, as its line shows it: up to a zero byte.
std::string refused_text(driver_lines &t)
{
	std::optional<std::string> text = t.text("text");
	if (!text) {
		t.notes.push_back("The written text is not in the log: x is refused the same way.");
		return std::string(1, kFiller);
	}
	if (text->empty()) {
		t.notes.push_back("The written text shows empty: it began with a zero byte.");
		return std::string(1, '\0');
	}
	return *text;
}

void write_sn(driver_lines &t, device &, command &c)
{
	const char *step = "sh_battct_sysfs_set_batt_sn";
	t.line(msg::SET_SH_SYSFS_BATT_SN, "sh_battct_sysfs_store");
	const message *shown = t.line(msg::SN_LEN, step, {var("text"), var("count")});
	// Each packed character's line shows it, a zero byte too.
	std::string chars(SH_BATTCT_SN_TEXT_LEN, kFiller);
	std::vector<bool> char_shown(SH_BATTCT_SN_TEXT_LEN);
	const bool packed = t.choose(2) == 0;
	if (packed) {
		for (int p = 0; p < SH_BATTCT_SN_TEXT_LEN; p++) {
			const message *l =
				t.line({msg::CHAR_HEX, msg::CHAR}, "sh_battct_sn_asc2bin", {any()});
			if (l) {
				chars[p] = l->args[0][0];
				char_shown[p] = true;
			}
			t.dump("w_sn_bin", any());
		}
		t.dump("w_sn_bin", any());
		t.line(msg::OPERATION_BANNED_ROLE, "sh_battct_write_sn");
	} else {
		t.line(msg::LEN, step, {var("count"), any()});
	}

	const std::optional<int64_t> count = t.number("count");
	if (count && (*count >= SH_BATTCT_SN_TEXT_LEN) != packed)
		throw mismatch();
	if (!shown) {
		// Sixteen bytes pack as the lines show them; fewer are refused for their count.
		t.notes.push_back("The written serial number is not in the log: x stands for the "
				  "bytes that no line shows.");
		c = {"write",
		     "sn " + quote(packed ? chars
					  : std::string(count ? std::size_t(*count) : 1, kFiller))};
		return;
	}
	std::string text = t.text("text").value_or("");
	if (!shown->cut && count && *count > int64_t(text.size())) {
		// The line's %s stops at a zero byte; the packing lines show the bytes behind.
		text += '\0';
		bool filled = false;
		for (std::size_t p = text.size(); p < std::size_t(*count); p++) {
			const bool known = p < chars.size() && char_shown[p];
			text += known ? chars[p] : kFiller;
			filled |= !known;
		}
		if (filled)
			t.notes.push_back("Bytes of the written text after its zero byte are not "
					  "logged: x stands for them.");
	}
	for (std::size_t p = 0; p < chars.size(); p++)
		if (char_shown[p] && (p >= text.size() || text[p] != chars[p]))
			throw mismatch();
	c = {"write", "sn " + quote(text)};
}

// The text of a written signature: as long as the path its lines take needs.
std::string signature_text(driver_lines &t, const message *shown, bool too_long)
{
	const std::size_t least =
		too_long ? BATT_CT_ACT_SIGN_LEN + 1 : SH_BATTCT_ACT_SIG_NUM_LEN + 1;
	if (!shown) {
		t.notes.push_back("The written signature is not in the log: x stands for its "
				  "bytes.");
		return std::string(least, kFiller);
	}
	std::string text = t.text("text").value_or("");
	if (shown->cut)
		return text;
	if (!too_long && text.size() > BATT_CT_ACT_SIGN_LEN)
		throw mismatch();
	if (text.size() < least) {
		// The line's %s stopped at a zero byte.
		text += '\0';
		text.resize(least, kFiller);
		t.notes.push_back("The written signature holds a zero byte; what follows it is not "
				  "logged.");
	}
	return text;
}

void write_act_sig(driver_lines &t, device &, command &c)
{
	const char *step = "sh_battct_sysfs_set_act_sign";
	t.line(msg::SET_ACT_SIG, "sh_battct_sysfs_store");
	std::string text;
	switch (t.choose(3)) {
	case 0: {
		const message *shown = t.line(msg::ACT, step, {var("text")});
		const bool too_long = t.choose(2) == 1;
		if (too_long)
			t.line(msg::ACT_MEMCPY_FAIL, step);
		t.line(msg::OPERATION_BANNED, "sh_battct_set_act_signature");
		text = signature_text(t, shown, too_long);
		break;
	}
	case 1: {
		t.line(msg::VAL_IS, step, {var("val")});
		t.line(msg::OPERATION_BANNED, "sh_battct_set_act_signature");
		const int64_t val = t.number("val").value_or(0);
		if (val < 0 || val > SH_BATTCT_ACT_SIG_NUM_MAX)
			throw mismatch();
		text = std::to_string(val);
		break;
	}
	default:
		t.line(msg::VAL_NOT_VALID_BUF, step, {var("text")});
		text = refused_text(t);
		if (text.size() > SH_BATTCT_ACT_SIG_NUM_LEN)
			throw mismatch();
		break;
	}
	c = {"write", "actsig " + quote(text)};
}

// set_batt_safe_info with BATT_SPARE_PART: refused either way.
void set_spare_part(driver_lines &t, bool original)
{
	if (original)
		t.line(msg::OPERATION_BANNED_ROLE, "sh_battct_set_batt_as_org");
	else
		t.line(msg::CANNOT_SET_BATTERY_SPARE_PART, "sh_battct_set_batt_safe_info");
}

// set_batt_safe_info with BATT_CERT_READY: refused, and the serial number is stale.
void set_cert_ready(driver_lines &t, device &n)
{
	t.line(msg::OPERATION_BANNED_ROLE, "sh_battct_set_cert_ready");
	n.sn_ready = false;
	t.line(msg::OPERATION_BANNED_ROLE, "sh_battct_set_batt_as_org");
}

// A write of a 0 or 1, parsed alike for org_spar and actsig_lock; then logs
// what the bit written leads to.
void write_bit(driver_lines &t, device &n, command &c, const char *file, msg store,
	       const char *step, void (*then)(driver_lines &t, device &n, bool one))
{
	t.line(store, "sh_battct_sysfs_store");
	std::string text;
	if (const unsigned bit = t.choose(3); bit < 2) {
		text = std::to_string(bit);
		t.line(msg::VAL_IS, step, {is(text)});
		then(t, n, bit);
	} else {
		t.line(msg::VAL_NOT_VALID_VAL, step, {var("text")});
		text = refused_text(t);
	}
	c = {"write", std::string(file) + " " + quote(text)};
}

void write_spar_ck(driver_lines &t, device &n, command &c)
{
	write_bit(t, n, c, "org_spar", msg::SET_SYSFS_SPAR_CK, "sh_battct_sysfs_set_source",
		  [](driver_lines &t, device &, bool spare) {
			  if (spare)
				  t.line(msg::OPERATION_BANNED_SOURCE, "sh_battct_write_source",
					 {is("1")});
			  else
				  set_spare_part(t, true);
		  });
}

void write_act_lock(driver_lines &t, device &n, command &c)
{
	write_bit(t, n, c, "actsig_lock", msg::SET_SH_SYSFS_ACT_LOCK,
		  "sh_battct_sysfs_set_act_lock", [](driver_lines &t, device &n, bool lock) {
			  if (lock)
				  set_cert_ready(t, n);
			  else
				  t.line(msg::CAN_NOT_UNLOCK, "sh_battct_sysfs_set_act_lock");
		  });
}

// ---- the checker -------------------------------------------------------------------

void register_ops(driver_lines &t, device &n, command &c)
{
	c = {"checker register", ""};
	// The lock and the read's result: a failed read leaves the lock 0.
	if (read_property(t, n, act_lock))
		t.line(msg::ACT_SIGN_LOCK, "sh_battct_ic_ck",
		       {var(key(act_lock, "value")), is("0")});
	else
		t.line(msg::ACT_SIGN_LOCK, "sh_battct_ic_ck",
		       {is("0"), is(std::to_string(-BATTCT_EINVAL))});
	if (!read_property(t, n, ic_type)) {
		t.line(msg::GET_IC_TYPE_FAIL, "sh_battct_ic_ck");
		t.line(msg::IC_UNMATCH, "sh_battct_ct_ops_register");
		return;
	}
	t.line(msg::IC_TYPE, "sh_battct_ic_ck", {var(key(ic_type, "value"))});
	answer &type = t.answers.back();
	type.value = t.number(key(ic_type, "value"));
	const bool matched = type.value ? is_sh366003(*type.value) : t.choose(2) == 0;
	if (!type.value && matched)
		type.value_outcome = {is_sh366003, SINO_SH366003_TYPE, "an SH366003 matches"};
	else if (!type.value)
		type.value_outcome = {[](int64_t type) { return !is_sh366003(type); },
				      LOCAL_IC_TYPE, "an IC of another kind does not match"};
	if (matched) {
		t.line(msg::IC_MATCHED, "sh_battct_ct_ops_register");
		n.table = true;
	} else {
		t.line(msg::IC_UNMATCH, "sh_battct_ct_ops_register");
	}
}

void get_batt_type(driver_lines &t, device &n, command &c)
{
	c = {"checker get_batt_type", ""};
	if (!n.batt_type_ready && !read_batt_type(t, n)) {
		t.line(msg::READ_FAIL, "sh_battct_get_batt_type");
		return;
	}
	t.line(msg::BTP, "sh_battct_get_batt_type", {any(), any()});
}

void prepare_ct(driver_lines &t, device &n, command &c)
{
	c = {"checker prepare", "RES_CT"};
	if (!read_property(t, n, uid))
		t.line(msg::RES_CT_READ_FAIL, "sh_battct_prepare");
}

void certification(driver_lines &t, device &n, command &c)
{
	c = {"checker certification", ""};
	if (!read_property(t, n, auth)) {
		t.line(msg::AUTH_READ_FAIL, "sh_battct_certification");
		return;
	}
	answer &a = t.answers.back();
	const bool pass = a.value ? *a.value != 0 : t.choose(2) == 0;
	if (!a.value && pass)
		a.value_outcome = {[](int64_t auth) { return auth != 0; }, 1,
				   "a nonzero one passes"};
	else if (!a.value)
		a.value_outcome = {[](int64_t auth) { return auth == 0; }, 0, "0 fails"};
	if (!pass)
		t.line(msg::SHA256_PASS, "sh_battct_certification", {any()});
}

// Operations that serve a value from the cache while it is ready, and read
// it through a getter otherwise, which logs its failure; so does the
// operation that called it, if any.
struct cached_op {
	const char *verb, *args;
	bool device::*ready;
	prop_id prop;
	const char *getter;
	const char *caller = nullptr;
	msg caller_fail = msg::unknown;
};

const cached_op kCachedOps[] = {
	{"checker get_ic_uuid", "", &device::uid_ready, uid, "sh_battct_get_uid"},
	{"checker get_batt_sn", "", &device::sn_ready, sn, "sh_battct_get_batt_sn"},
	{"checker prepare", "RES_ACT", &device::act_sig_ready, act_sign, "sh_battct_get_act_sign",
	 "sh_battct_prepare", msg::RES_ACT_READ_FAIL},
	{"checker get_batt_safe_info", "BATT_SPARE_PART", &device::source_ready, original_mark,
	 "sh_battct_get_source", "sh_battct_get_batt_safe_info", msg::ORG_SPAR_CHECK_FAIL},
};

// Operations that log one line of their own, whatever the cache holds.
struct one_line_op {
	const char *verb, *args;
	msg id;
	const char *name;
};

const one_line_op kOneLineOps[] = {
	{"checker prepare", "RES_SN", msg::INVALID_OPTION, "sh_battct_prepare"},
	{"checker set_act_signature", "", msg::OPERATION_BANNED, "sh_battct_set_act_signature"},
	{"checker set_batt_safe_info", "BATT_MATCH_ABILITY 0", msg::INVALID_OPTION,
	 "sh_battct_set_batt_safe_info"},
	{"checker get_batt_safe_info", "BATT_MATCH_ABILITY", msg::INVALID_OPTION,
	 "sh_battct_get_batt_safe_info"},
};

} // namespace

const std::vector<command_kind> &command_kinds()
{
	static const std::vector<command_kind> kinds = [] {
		std::vector<command_kind> k;
		for (const file &f : kFiles)
			k.push_back({false, true, [&f](driver_lines &t, device &n, command &c) {
					     read_file(t, n, c, f);
				     }});
		for (auto run : {write_sn, write_act_sig, write_spar_ck, write_act_lock})
			k.push_back({false, true, run});
		k.push_back({false, false, register_ops});
		for (auto run : {get_batt_type, prepare_ct, certification})
			k.push_back({true, false, run});
		for (const cached_op &op : kCachedOps)
			k.push_back({true, false, [&op](driver_lines &t, device &n, command &c) {
					     c = {op.verb, op.args};
					     if (n.*op.ready || read_property(t, n, op.prop))
						     return;
					     t.line(msg::READ_FAIL, op.getter);
					     if (op.caller)
						     t.line(op.caller_fail, op.caller);
				     }});
		for (const one_line_op &op : kOneLineOps)
			k.push_back({true, false, [&op](driver_lines &t, device &, command &c) {
					     c = {op.verb, op.args};
					     t.line(op.id, op.name);
				     }});
		for (bool original : {true, false})
			k.push_back(
				{true, false, [original](driver_lines &t, device &, command &c) {
					 c = {"checker set_batt_safe_info",
					      original ? "BATT_SPARE_PART 0" : "BATT_SPARE_PART 1"};
					 set_spare_part(t, original);
				 }});
		k.push_back({true, false, [](driver_lines &t, device &n, command &c) {
				     c = {"checker set_batt_safe_info", "BATT_CERT_READY 0"};
				     set_cert_ready(t, n);
			     }});
		return k;
	}();
	return kinds;
}

answer matching_ic_type(int32_t role)
{
	answer a{ic_type, role};
	a.value_outcome = {is_sh366003, SINO_SH366003_TYPE, "an SH366003 matches"};
	return a;
}

void probe_lines(driver_lines &t, probe_result &r)
{
	t.line(msg::PROBE_BEGIN, "sh_battct_probe");
	if (t.choose(2)) {
		r.outcome = probe_result::no_memory;
		return;
	}
	const message *role = t.line(msg::ROLE, "sh_battct_dts_parse");
	const bool refused = t.choose(2);
	if (role && good_role(role->role) == refused)
		throw mismatch();
	if (refused) {
		t.line(msg::DTS_PARSE_FAIL, "sh_battct_probe");
		r.outcome = probe_result::bad_role;
		return;
	}
	if (t.choose(2)) {
		t.line(msg::SYSFS_CREATE_FAIL, "sh_battct_probe");
		r.outcome = probe_result::no_files;
	}
	t.line(msg::PROBE_END, "sh_battct_probe");
}

void remove_lines(driver_lines &t)
{
	t.line(msg::REMOVE_BEGIN, "sh_battct_remove");
	t.line(msg::REMOVE_DONE, "sh_battct_remove");
}

bool good_role(std::optional<int32_t> role)
{
	return role && *role >= 0 && *role < BATT_CT_ROLE_NUM;
}

bool is_probe_line(msg id)
{
	return id == msg::PROBE_BEGIN || id == msg::ROLE || id == msg::DTS_PARSE_FAIL ||
	       id == msg::SYSFS_CREATE_FAIL || id == msg::PROBE_END;
}

bool is_remove_line(msg id)
{
	return id == msg::REMOVE_BEGIN || id == msg::REMOVE_DONE;
}

} // namespace from_log
