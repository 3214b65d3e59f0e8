// SPDX-License-Identifier: GPL-2.0
#include "reconstruct.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "battct/battct_core.h"
#include "battct/battct_errno.h"
#include "battct/battct_os.h"
#include "host.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/tolvane_oem_glink.h"
#include "script.h"

namespace from_log {

namespace {

// ---- the coprocessor, as the script sets it -------------------------------------

// The properties, in the scenario language's words.
enum prop_id : unsigned { ic_type, sn, uid, act_sign, original_mark, auth, act_lock, prop_count };

struct prop_info {
	const char *name;   // "coproc PROP"
	const char *field;  // its value's field
	std::size_t bytes;  // the size of a byte field; 0 for a number
	const char *reader; // the driver's reader of it
	msg glink_fail;     // the reader's line once every attempt has failed
};

const prop_info kProps[prop_count] = {
	{"ic_type", "type", 0, "sh_battct_read_ic_type", msg::READ_GLINK_FAIL},
	{"sn", "sn", BATT_CT_SN_BIN_LEN, "sh_battct_read_sn", msg::GLINK_FAIL_RET},
	{"uid", "uid", BATT_CT_UID_LEN, "sh_battct_read_uid", msg::READ_GLINK_FAIL},
	{"act_sign", "sig", BATT_CT_ACT_SIGN_LEN, "sh_battct_read_act_sign", msg::READ_GLINK_FAIL},
	{"original_mark", "mark", 0, "sh_battct_read_source", msg::GLINK_FAIL},
	{"auth", "auth", 0, "sh_battct_read_auth", msg::READ_GLINK_FAIL},
	{"act_lock", "lock", 0, "sh_battct_read_actsign_lock", msg::READ_GLINK_FAIL},
};

// One role's entry of a property's record, as the script has left it.
struct entry {
	int32_t status = 0;
	int64_t value = 0;          // a number; the unique id's length
	std::vector<uint8_t> bytes; // a byte field, zero-filled to its size
};

// What a command's lines need of an entry.
struct answer {
	answer(prop_id prop, int32_t role) : prop(prop), role(role) {}

	prop_id prop;
	int32_t role;
	bool fails = false; // every attempt fails
	std::optional<int32_t> fail_ret;
	int32_t status = 0;
	std::optional<int64_t> value; // unknown: the entry's stands
	std::optional<std::vector<uint8_t>> bytes;
	bool uid_too_long = false; // a length above the field's size
};

// ---- the system, as the script has left it ---------------------------------------

struct node {
	std::optional<int32_t> role; // as logged; unknown after an allocation failure
	bool bound = false;
	unsigned bound_at = 0;
	bool files = false; // its attribute files exist
	bool table = false; // the checker holds a table from its registration
	// The driver's ready flags that decide whether an operation fetches.
	bool uid_ready = false;
	bool sn_ready = false;
	bool batt_type_ready = false;
	bool act_sig_ready = false;
	bool source_ready = false;
};

bool good_role(std::optional<int32_t> role)
{
	return role && *role >= 0 && *role < BATT_CT_ROLE_NUM;
}

struct model {
	std::vector<node> nodes;
	bool loaded = false;
	unsigned binds = 0;
	unsigned mask = LOG_LEVEL_DEFAULT;
	std::array<std::array<entry, BATT_CT_ROLE_NUM>, prop_count> coproc;

	model()
	{
		for (unsigned p = 0; p < prop_count; p++)
			for (entry &e : coproc[p])
				e.bytes.assign(kProps[p].bytes, 0);
	}

	void bind(node &n, bool files = true)
	{
		n = node{n.role};
		n.bound = true;
		n.bound_at = ++binds;
		n.files = files;
	}

	void unbind(node &n) { n = node{n.role}; }
};

// ---- matching a command's lines with the log's -----------------------------------

// The lines part from the log's: the command is not the one that logged them.
struct mismatch {};

// What an expected line's conversion must be.
struct arg {
	enum kind { any, bind, equal } kind;
	std::string text; // the variable that takes the value, or the value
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

// The branches that a command's lines may take: the command runs once per
// sequence of choices, and the run whose lines explain most of the log's
// is the command's, the first of them where several do (strict matches,
// of probes and removes, take the first that matches).
class choices {
public:
	unsigned pick(unsigned n)
	{
		if (at_ == picks_.size()) {
			picks_.push_back(0);
			sizes_.push_back(n);
		}
		return picks_[at_++];
	}

	// To the next sequence, past the choices of the last run; false when
	// every one has been tried.
	bool next()
	{
		picks_.resize(at_);
		sizes_.resize(at_);
		at_ = 0;
		while (!picks_.empty() && picks_.back() + 1 == sizes_.back()) {
			picks_.pop_back();
			sizes_.pop_back();
		}
		if (picks_.empty())
			return false;
		picks_.back()++;
		return true;
	}

private:
	std::vector<unsigned> picks_, sizes_;
	std::size_t at_ = 0;
};

// How far past its first line a command's lines may lie.
constexpr std::size_t kWindow = 256;

// The lines that some command logs: a format and the name it logs it with.
using known_lines = std::set<std::pair<msg, std::string>>;

// Takes the lines of one command, in the order it logs them, from the
// messages not yet explained. Lines of other devices, and lines without a
// role that do not fit, are passed over (other commands logged them at the
// same time); a line of the same device that does not fit is a mismatch,
// unless no command logs it. A strict trace passes nothing over.
class trace {
public:
	trace(const std::vector<message> &log, const std::vector<bool> &used, std::size_t first,
	      std::optional<int32_t> role, unsigned mask, bool strict, choices &c,
	      const known_lines &known)
		: role(role), log_(log), used_(used), first_(first), pos_(first), mask_(mask),
		  strict_(strict), choices_(c), known_(&known)
	{
	}

	// A trace that matches nothing and collects every line a command may log.
	trace(choices &c, known_lines *collect)
		: log_(kNone), used_(kNoneUsed), first_(0), pos_(0), mask_(0), strict_(false),
		  choices_(c), collect_(collect)
	{
	}

	// The command's next line, one of ids; null when its level is masked.
	const message *line(std::initializer_list<msg> ids, const char *name,
			    const std::vector<arg> &args = {})
	{
		if (collect_)
			for (msg id : ids)
				collect_->emplace(id, name);
		if (!(mask_ & level_of(*ids.begin())))
			return nullptr;
		for (std::size_t i = pos_; i < log_.size() && i < first_ + kWindow; i++) {
			if (used_[i])
				continue;
			const message &m = log_[i];
			std::map<std::string, std::string> bound;
			if (fits(m, ids, name, args, &bound)) {
				vars_.merge(bound);
				if (!role)
					role = m.role;
				taken.push_back(i);
				pos_ = i + 1;
				return &m;
			}
			if (strict_ ||
			    (m.role && role && *m.role == *role && known_->count({m.id, m.name})))
				throw mismatch();
		}
		throw mismatch();
	}

	const message *line(msg id, const char *name, const std::vector<arg> &args = {})
	{
		return line({id}, name, args);
	}

	const message *dump(const char *label, const arg &bytes)
	{
		return line(msg::DUMP, label, {any(), bytes});
	}

	unsigned choose(unsigned n) { return choices_.pick(n); }

	std::optional<std::string> text(const std::string &name) const
	{
		auto it = vars_.find(name);
		if (it == vars_.end())
			return std::nullopt;
		return it->second;
	}

	std::optional<int64_t> number(const std::string &name) const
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

	bool took(std::size_t i) const
	{
		return std::find(taken.begin(), taken.end(), i) != taken.end();
	}

	std::optional<int32_t> role; // the device's, once a line has shown it
	std::vector<std::size_t> taken;
	std::vector<answer> answers;
	std::vector<std::string> notes;

private:
	bool fits(const message &m, std::initializer_list<msg> ids, const char *name,
		  const std::vector<arg> &args, std::map<std::string, std::string> *bound) const
	{
		if (std::find(ids.begin(), ids.end(), m.id) == ids.end() || m.name != name)
			return false;
		if (m.role && role && *m.role != *role)
			return false;
		for (std::size_t k = 0; k < args.size(); k++) {
			if (k >= m.args.size())
				return m.cut;
			const std::string &value = m.args[k];
			if (args[k].kind == arg::equal && value != args[k].text)
				return false;
			if (args[k].kind != arg::bind)
				continue;
			auto known = vars_.find(args[k].text);
			const std::string *was = known != vars_.end() ? &known->second : nullptr;
			if (!was && bound->count(args[k].text))
				was = &bound->at(args[k].text);
			if (was && *was != value)
				return false;
			(*bound)[args[k].text] = value;
		}
		return true;
	}

	static inline const std::vector<message> kNone;
	static inline const std::vector<bool> kNoneUsed;

	const std::vector<message> &log_;
	const std::vector<bool> &used_;
	std::size_t first_, pos_;
	unsigned mask_;
	bool strict_;
	choices &choices_;
	const known_lines *known_ = nullptr;
	known_lines *collect_ = nullptr;
	std::map<std::string, std::string> vars_;
};

std::vector<uint8_t> bytes_of(const std::string &hex)
{
	std::vector<uint8_t> bytes;
	for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
	return bytes;
}

std::string hex_of(const std::vector<uint8_t> &bytes)
{
	std::string text;
	char two[4];
	for (uint8_t b : bytes) {
		std::snprintf(two, sizeof(two), "%02X", b);
		text += two;
	}
	return text;
}

// ---- what the driver logs ----------------------------------------------------------

// The variable of a property's value or field in a trace.
std::string key(prop_id p, const char *what)
{
	return std::string(kProps[p].name) + "." + what;
}

bool is_sh366003(int64_t type)
{
	return type == SINO_SH366003_TYPE || type == SINO_DJY_TYPE;
}

// The lines of a successful read of p, and the value they show.
void read_value(trace &t, node &n, prop_id p, answer &a)
{
	const char *reader = kProps[p].reader;
	const std::string v = key(p, "value");
	switch (p) {
	case ic_type:
		t.line(msg::IC_TYPE, reader, {var(v), var(v)});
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
		t.line(msg::AUTH, reader, {var(v), any()});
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
bool read_property(trace &t, model &m, node &n, prop_id p)
{
	const prop_info &info = kProps[p];
	const entry &now = m.coproc[p][*n.role];
	answer a{p, *n.role};
	switch (t.choose(p == uid ? 4 : 3)) {
	case 0:
		read_value(t, n, p, a);
		t.answers.push_back(a);
		return true;
	case 1:
		t.line(msg::STATUS_FAIL, info.reader, {var(key(p, "status"))});
		if (std::optional<int64_t> status = t.number(key(p, "status"))) {
			a.status = int32_t(*status);
		} else {
			a.status = now.status ? now.status : 1;
			if (!now.status)
				t.notes.push_back(std::string("The failure's status is masked: ") +
						  info.name + " fails with status 1 here.");
		}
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

// A number of the answer that the lines do not show (they are masked):
// the entry's, if it gives the outcome the lines take, or else fallback.
void default_value(trace &t, model &m, answer &a, bool keeps, int64_t fallback, const char *why)
{
	if (a.value)
		return;
	if (keeps) {
		a.value = m.coproc[a.prop][a.role].value;
		return;
	}
	a.value = fallback;
	t.notes.push_back(std::string("The value is masked: ") + kProps[a.prop].name + " " +
			  kProps[a.prop].field + "=" + std::to_string(fallback) + ", as " + why +
			  ".");
}

struct command {
	std::string verb; // the words before the node
	std::string args; // after it
};

// What a read of each attribute file fetches, by the file's id; the battery
// type is derived from the serial number instead.
namespace fetches {
constexpr prop_id IC_TYPE = ic_type, UID = uid, BATT_TYPE = prop_count, BATT_SN = sn, AUTH = auth,
		  ACT_SIG = act_sign, SPAR_CK = original_mark, ACT_LOCK = act_lock;
} // namespace fetches

struct file_read {
	const char *name;
	msg show; // the line that opens a read
	prop_id fetches;
};

const file_read kFiles[] = {
#define FROM_LOG_FILE(name, mode, id) {#name, msg::SHOW_##id, fetches::id},
	SH_BATTCT_SYSFS_FILES(FROM_LOG_FILE)
#undef FROM_LOG_FILE
};

// The battery type derived from the cached serial number, read first when
// none is cached; false when that read failed.
bool read_batt_type(trace &t, model &m, node &n)
{
	if (!n.sn_ready && !read_property(t, m, n, sn)) {
		t.line(msg::READ_SN_FAIL, "sh_battct_read_batt_type");
		return false;
	}
	t.line(msg::BATT_TYPE, "sh_battct_read_batt_type", {any()});
	n.batt_type_ready = true;
	return true;
}

void read_file(trace &t, model &m, node &n, command &c, const file_read &f)
{
	c = {"read", f.name};
	t.line(f.show, "sh_battct_sysfs_show");
	if (f.fetches == prop_count)
		read_batt_type(t, m, n);
	else
		read_property(t, m, n, f.fetches);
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
std::string refused_text(trace &t)
{
	std::optional<std::string> text = t.text("text");
	if (!text) {
		t.notes.push_back("The written text is masked: x is refused the same way.");
		return std::string(1, kFiller);
	}
	if (text->empty()) {
		t.notes.push_back("The written text shows empty: it began with a zero byte.");
		return std::string(1, '\0');
	}
	return *text;
}

void write_sn(trace &t, model &, node &, command &c)
{
	const char *step = "sh_battct_sysfs_set_batt_sn";
	t.line(msg::STORE_BATT_SN, "sh_battct_sysfs_store");
	const message *shown = t.line(msg::SN_TEXT, step, {var("text"), var("count")});
	// Each packed character's line shows it, a zero byte too.
	std::string chars;
	const bool packed = t.choose(2) == 0;
	if (packed) {
		for (int p = 0; p < SH_BATTCT_SN_TEXT_LEN; p++) {
			const message *l = t.line({msg::SN_CHAR_HEX, msg::SN_CHAR},
						  "sh_battct_sn_asc2bin", {any()});
			if (l)
				chars += l->args[0];
			t.dump("w_sn_bin", any());
		}
		t.dump("w_sn_bin", any());
		t.line(msg::BANNED_ROLE, "sh_battct_write_sn");
	} else {
		t.line(msg::SN_LEN, step, {var("count"), any()});
	}

	const std::optional<int64_t> count = t.number("count");
	if (count && (*count >= SH_BATTCT_SN_TEXT_LEN) != packed)
		throw mismatch();
	if (!shown) {
		t.notes.push_back("The written serial number is masked: x stands for its bytes.");
		c = {"write", "sn " + quote(std::string(count ? std::size_t(*count) : 1, kFiller))};
		return;
	}
	std::string text = t.text("text").value_or("");
	const std::size_t shown_bytes = text.size();
	if (!shown->cut && count && *count > int64_t(shown_bytes)) {
		// The line's %s stops at a zero byte; the packing lines show the bytes behind.
		text += '\0';
		for (std::size_t p = text.size(); p < std::size_t(*count); p++)
			text += p < chars.size() ? chars[p] : kFiller;
		if (std::size_t(*count) > std::max(chars.size(), shown_bytes + 1))
			t.notes.push_back("Bytes of the written text after its zero byte are not "
					  "logged: x stands for them.");
	}
	if (text.compare(0, chars.size(), chars) != 0)
		throw mismatch();
	c = {"write", "sn " + quote(text)};
}

// The text of a written signature: as long as the path its lines take needs.
std::string signature_text(trace &t, const message *shown, bool too_long)
{
	const std::size_t least =
		too_long ? BATT_CT_ACT_SIGN_LEN + 1 : SH_BATTCT_ACT_SIG_NUM_LEN + 1;
	if (!shown) {
		t.notes.push_back("The written signature is masked: x stands for its bytes.");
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

void write_act_sig(trace &t, model &, node &, command &c)
{
	const char *step = "sh_battct_sysfs_set_act_sign";
	t.line(msg::STORE_ACT_SIG, "sh_battct_sysfs_store");
	std::string text;
	switch (t.choose(3)) {
	case 0: {
		const message *shown = t.line(msg::ACT_TEXT, step, {var("text")});
		const bool too_long = t.choose(2) == 1;
		if (too_long)
			t.line(msg::ACT_MEMCPY_FAIL, step);
		t.line(msg::BANNED, "sh_battct_set_act_signature");
		text = signature_text(t, shown, too_long);
		break;
	}
	case 1: {
		t.line(msg::VAL, step, {var("val")});
		t.line(msg::BANNED, "sh_battct_set_act_signature");
		const int64_t val = t.number("val").value_or(0);
		if (val < 0 || val > SH_BATTCT_ACT_SIG_NUM_MAX)
			throw mismatch();
		text = std::to_string(val);
		break;
	}
	default:
		t.line(msg::ACT_INVALID, step, {var("text")});
		text = refused_text(t);
		if (text.size() > SH_BATTCT_ACT_SIG_NUM_LEN)
			throw mismatch();
		break;
	}
	c = {"write", "actsig " + quote(text)};
}

// set_batt_safe_info with BATT_SPARE_PART: refused either way.
void set_spare_part(trace &t, bool original)
{
	if (original)
		t.line(msg::BANNED_ROLE, "sh_battct_set_batt_as_org");
	else
		t.line(msg::SPARE_PART_REFUSED, "sh_battct_set_batt_safe_info");
}

// set_batt_safe_info with BATT_CERT_READY: refused, and the serial number is stale.
void set_cert_ready(trace &t, node &n)
{
	t.line(msg::BANNED_ROLE, "sh_battct_set_cert_ready");
	n.sn_ready = false;
	t.line(msg::BANNED_ROLE, "sh_battct_set_batt_as_org");
}

// A write of a 0 or 1, parsed alike for org_spar and actsig_lock; then logs
// what the bit written leads to.
void write_bit(trace &t, node &n, command &c, const char *file, msg store, const char *step,
	       void (*then)(trace &t, node &n, bool one))
{
	t.line(store, "sh_battct_sysfs_store");
	std::string text;
	if (const unsigned bit = t.choose(3); bit < 2) {
		text = std::to_string(bit);
		t.line(msg::VAL, step, {is(text)});
		then(t, n, bit);
	} else {
		t.line(msg::VAL_INVALID, step, {var("text")});
		text = refused_text(t);
	}
	c = {"write", std::string(file) + " " + quote(text)};
}

void write_spar_ck(trace &t, model &, node &n, command &c)
{
	write_bit(t, n, c, "org_spar", msg::STORE_SPAR_CK, "sh_battct_sysfs_set_source",
		  [](trace &t, node &, bool spare) {
			  if (spare)
				  t.line(msg::BANNED_SOURCE, "sh_battct_write_source", {is("1")});
			  else
				  set_spare_part(t, true);
		  });
}

void write_act_lock(trace &t, model &, node &n, command &c)
{
	write_bit(t, n, c, "actsig_lock", msg::STORE_ACT_LOCK, "sh_battct_sysfs_set_act_lock",
		  [](trace &t, node &n, bool lock) {
			  if (lock)
				  set_cert_ready(t, n);
			  else
				  t.line(msg::CAN_NOT_UNLOCK, "sh_battct_sysfs_set_act_lock");
		  });
}

// ---- the checker -------------------------------------------------------------------

void register_ops(trace &t, model &m, node &n, command &c)
{
	c = {"checker register", ""};
	const bool lock_read = read_property(t, m, n, act_lock);
	t.line(msg::IC_CK_LOCK, "sh_battct_ic_ck",
	       {lock_read ? var(key(act_lock, "value")) : any()});
	if (!read_property(t, m, n, ic_type)) {
		t.line(msg::IC_CK_TYPE_FAIL, "sh_battct_ic_ck");
		t.line(msg::IC_UNMATCH, "sh_battct_ct_ops_register");
		return;
	}
	t.line(msg::IC_CK_TYPE, "sh_battct_ic_ck", {var(key(ic_type, "value"))});
	answer &type = t.answers.back();
	const bool matched = type.value ? is_sh366003(*type.value) : t.choose(2) == 0;
	default_value(t, m, type, is_sh366003(m.coproc[ic_type][type.role].value) == matched,
		      matched ? int64_t(SINO_SH366003_TYPE) : int64_t(LOCAL_IC_TYPE),
		      matched ? "an SH366003 matches" : "an IC of another kind does not match");
	if (matched) {
		t.line(msg::IC_MATCHED, "sh_battct_ct_ops_register");
		n.table = true;
	} else {
		t.line(msg::IC_UNMATCH, "sh_battct_ct_ops_register");
	}
}

void get_batt_type(trace &t, model &m, node &n, command &c)
{
	c = {"checker get_batt_type", ""};
	if (!n.batt_type_ready && !read_batt_type(t, m, n)) {
		t.line(msg::READ_FAIL, "sh_battct_get_batt_type");
		return;
	}
	t.line(msg::BTP, "sh_battct_get_batt_type", {any(), any()});
}

void prepare_ct(trace &t, model &m, node &n, command &c)
{
	c = {"checker prepare", "RES_CT"};
	if (!read_property(t, m, n, uid))
		t.line(msg::RES_CT_READ_FAIL, "sh_battct_prepare");
}

void certification(trace &t, model &m, node &n, command &c)
{
	c = {"checker certification", ""};
	if (!read_property(t, m, n, auth)) {
		t.line(msg::AUTH_READ_FAIL, "sh_battct_certification");
		return;
	}
	answer &a = t.answers.back();
	const bool pass = a.value ? *a.value != 0 : t.choose(2) == 0;
	default_value(t, m, a, (m.coproc[auth][a.role].value != 0) == pass, pass ? 1 : 0,
		      pass ? "a nonzero one passes" : "0 fails");
	if (!pass)
		t.line(msg::SHA256_FAIL, "sh_battct_certification", {any()});
}

// Operations that serve a value from the cache while it is ready, and read
// it through a getter otherwise, which logs its failure; so does the
// operation that called it, if any.
struct cached_op {
	const char *verb, *args;
	bool node::*ready;
	prop_id prop;
	const char *getter;
	const char *caller = nullptr;
	msg caller_fail = msg::unknown;
};

const cached_op kCachedOps[] = {
	{"checker get_ic_uuid", "", &node::uid_ready, uid, "sh_battct_get_uid"},
	{"checker get_batt_sn", "", &node::sn_ready, sn, "sh_battct_get_batt_sn"},
	{"checker prepare", "RES_ACT", &node::act_sig_ready, act_sign, "sh_battct_get_act_sign",
	 "sh_battct_prepare", msg::RES_ACT_READ_FAIL},
	{"checker get_batt_safe_info", "BATT_SPARE_PART", &node::source_ready, original_mark,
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
	{"checker set_act_signature", "", msg::BANNED, "sh_battct_set_act_signature"},
	{"checker set_batt_safe_info", "BATT_MATCH_ABILITY 0", msg::INVALID_OPTION,
	 "sh_battct_set_batt_safe_info"},
	{"checker get_batt_safe_info", "BATT_MATCH_ABILITY", msg::INVALID_OPTION,
	 "sh_battct_get_batt_safe_info"},
};

struct command_kind {
	bool needs_table; // an operation of the checker's table
	std::function<void(trace &, model &, node &, command &)> run;
	bool needs_files = false; // a read or write of an attribute file
};

const std::vector<command_kind> &command_kinds()
{
	static const std::vector<command_kind> kinds = [] {
		std::vector<command_kind> k;
		for (const file_read &f : kFiles)
			k.push_back({false,
				     [&f](trace &t, model &m, node &n, command &c) {
					     read_file(t, m, n, c, f);
				     },
				     true});
		for (auto run : {write_sn, write_act_sig, write_spar_ck, write_act_lock})
			k.push_back({false, run, true});
		k.push_back({false, register_ops});
		for (auto run : {get_batt_type, prepare_ct, certification})
			k.push_back({true, run});
		for (const cached_op &op : kCachedOps)
			k.push_back({true, [&op](trace &t, model &m, node &n, command &c) {
					     c = {op.verb, op.args};
					     if (n.*op.ready || read_property(t, m, n, op.prop))
						     return;
					     t.line(msg::READ_FAIL, op.getter);
					     if (op.caller)
						     t.line(op.caller_fail, op.caller);
				     }});
		for (const one_line_op &op : kOneLineOps)
			k.push_back({true, [&op](trace &t, model &, node &, command &c) {
					     c = {op.verb, op.args};
					     t.line(op.id, op.name);
				     }});
		for (bool original : {true, false})
			k.push_back({true, [original](trace &t, model &, node &, command &c) {
					     c = {"checker set_batt_safe_info",
						  original ? "BATT_SPARE_PART 0"
							   : "BATT_SPARE_PART 1"};
					     set_spare_part(t, original);
				     }});
		k.push_back({true, [](trace &t, model &, node &n, command &c) {
				     c = {"checker set_batt_safe_info", "BATT_CERT_READY 0"};
				     set_cert_ready(t, n);
			     }});
		return k;
	}();
	return kinds;
}

// The lines of one probe.
struct probe_result {
	enum outcome { bound, no_files, bad_role, no_memory } outcome = bound;
	std::optional<int32_t> role;
	unsigned mask = LOG_LEVEL_DEFAULT;
	std::vector<std::size_t> taken;
	std::string note; // on what the lines do not tell

	bool binds() const { return outcome == bound || outcome == no_files; }
	bool needs_fault() const { return outcome == no_files || outcome == no_memory; }
};

// Whether the fault of the probe at k of a module load's probes, set before
// the load, hits that probe: every probe allocates its record first, only a
// probe that binds creates its files.
bool fault_hits(const std::vector<probe_result> &run, std::size_t k)
{
	if (run[k].outcome == probe_result::no_memory)
		return k == 0;
	return std::none_of(run.begin(), run.begin() + k,
			    [](const probe_result &r) { return r.binds(); });
}

void probe_lines(trace &t, probe_result &r)
{
	t.line(msg::PROBE_BEGIN, "sh_battct_probe");
	if (t.choose(2)) {
		r.outcome = probe_result::no_memory;
		return;
	}
	t.line(msg::DTS_ROLE, "sh_battct_dts_parse");
	if (t.choose(2)) {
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

void remove_lines(trace &t)
{
	t.line(msg::REMOVE_BEGIN, "sh_battct_remove");
	t.line(msg::REMOVE_DONE, "sh_battct_remove");
}

// Every line that a command logs, each branch of each command run once.
const known_lines &every_known_line()
{
	static const known_lines known = [] {
		known_lines lines;
		auto collect = [&](const std::function<void(trace &)> &run) {
			choices c;
			do {
				trace t(c, &lines);
				run(t);
			} while (c.next());
		};
		for (const command_kind &kind : command_kinds())
			collect([&](trace &t) {
				model m;
				node n{0};
				n.bound = true;
				command cmd;
				kind.run(t, m, n, cmd);
			});
		probe_result r;
		collect([&](trace &t) { probe_lines(t, r); });
		collect(remove_lines);
		return lines;
	}();
	return known;
}

bool is_probe_line(msg id)
{
	return id == msg::PROBE_BEGIN || id == msg::DTS_ROLE || id == msg::DTS_PARSE_FAIL ||
	       id == msg::SYSFS_CREATE_FAIL || id == msg::PROBE_END;
}

// ---- the reconstruction ------------------------------------------------------------

// A line of the script with the comments above it.
struct item {
	std::vector<std::string> comments; // prose, wrapped
	// Lines quoted whole below it: what each one is, and the line.
	std::vector<std::pair<std::string, std::string>> quotes;
	std::string verb; // empty for comments alone
	std::optional<std::size_t> node;
	std::string args;
	bool declare = false; // "node NODE COMPATIBLE role=ROLE"
	// The log's lines that the command makes the driver log, in order.
	std::vector<std::size_t> explains;
};

// What a command needs that the log does not show.
enum class prereq { none, registration, probe };

struct candidate {
	std::size_t node;
	prereq needs;
	bool registers; // the command needs the checker's table, and the prerequisite gives it
	unsigned mask;
	model after;
	command cmd;
	std::vector<std::size_t> taken;
	std::vector<answer> answers;
	std::vector<std::string> notes;
};

// Comment lines of the script, wrapped before 80 columns.
std::string comment(const std::string &prose)
{
	std::string lines, line = "#";
	std::size_t at = 0;
	while (at < prose.size()) {
		std::size_t end = prose.find(' ', at);
		if (end == std::string::npos)
			end = prose.size();
		const std::string word = prose.substr(at, end - at);
		if (line.size() > 1 && line.size() + 1 + word.size() > 79) {
			lines += line + "\n";
			line = "#";
		}
		line += " " + word;
		at = end + 1;
	}
	return lines + line + "\n";
}

// The line as battct-sim prints a driver line.
// Marks the lines of a and of b that a longest sequence common to both
// holds.
void common_lines(const std::vector<std::string> &a, const std::vector<std::string> &b,
		  std::vector<bool> *in_a, std::vector<bool> *in_b)
{
	const std::size_t n = a.size(), m = b.size();
	std::vector<std::vector<unsigned>> longest(n + 1, std::vector<unsigned>(m + 1));
	for (std::size_t i = n; i-- > 0;)
		for (std::size_t j = m; j-- > 0;)
			longest[i][j] = a[i] == b[j]
						? longest[i + 1][j + 1] + 1
						: std::max(longest[i + 1][j], longest[i][j + 1]);
	in_a->assign(n, false);
	in_b->assign(m, false);
	for (std::size_t i = 0, j = 0; i < n && j < m;) {
		if (a[i] == b[j]) {
			(*in_a)[i++] = true;
			(*in_b)[j++] = true;
		} else if (longest[i + 1][j] >= longest[i][j + 1]) {
			i++;
		} else {
			j++;
		}
	}
}

std::string logged(const message &m)
{
	const bool error = m.level == LOG_LEVEL_ERR;
	char prefix[32];
	std::snprintf(prefix, sizeof(prefix), error ? SH_ERR_PREFIX : SH_INFO_PREFIX,
		      SH_BATTCT_LOG_TAG);
	return host::log_format({error ? BATTCT_OS_LOG_ERR : BATTCT_OS_LOG_INFO, prefix + m.text});
}

class reconstruction {
public:
	explicit reconstruction(const std::vector<message> &log) : log_(log), used_(log.size()) {}

	script run(unsigned transcript_copies, const replay &play)
	{
		for (first_ = 0; first_ < log_.size(); first_++)
			step();
		note_interleaving();
		if (play)
			check(play, transcript_copies);
		return print(transcript_copies);
	}

private:
	// The command of the message at first_, if it is not explained yet.
	void step()
	{
		if (used_[first_])
			return;
		const message &m = log_[first_];
		if (m.id == msg::unknown) {
			unexplained("not understood", m);
			return;
		}
		if (is_probe_line(m.id))
			probes();
		else if (m.id == msg::REMOVE_BEGIN)
			removes();
		else
			explain();
		if (!used_[first_])
			unexplained("not reconstructable", m);
	}

	// Commands whose lines lie among those of others ran at the same time.
	void note_interleaving()
	{
		std::vector<const item *> owner(log_.size());
		for (const item &i : items_)
			for (std::size_t line : i.explains)
				owner[line] = &i;
		for (item &i : items_) {
			if (i.explains.empty())
				continue;
			const auto [first, last] =
				std::minmax_element(i.explains.begin(), i.explains.end());
			if (std::any_of(owner.begin() + *first, owner.begin() + *last,
					[&](auto o) { return o && o != &i; }))
				i.comments.push_back(
					"Its lines interleave in the log with those of "
					"commands that ran at the same time; the replay "
					"runs one after the other.");
		}
	}

	// Plays the script and lists, at each command whose lines in the replay
	// are not the log's, the log's lines that it does not log and those it
	// adds.
	void check(const replay &play, unsigned transcript_copies)
	{
		struct block {
			std::vector<std::string> lines;
			std::string malformed;
		};
		std::vector<block> blocks;
		std::istringstream output(play(print(transcript_copies).text));
		for (std::string line; std::getline(output, line);) {
			if (line.rfind("$ ", 0) == 0)
				blocks.emplace_back();
			else if (!blocks.empty() && line.rfind("<", 0) == 0)
				blocks.back().lines.push_back(line);
			else if (!blocks.empty() && line.rfind("! ", 0) == 0)
				blocks.back().malformed = line.substr(2);
		}
		std::size_t b = 0;
		for (item &i : items_) {
			if (i.verb.empty())
				continue;
			const block got = b < blocks.size() ? blocks[b++] : block{};
			std::vector<std::string> expected;
			for (std::size_t line : i.explains)
				expected.push_back(logged(log_[line]));
			if (got.lines == expected && got.malformed.empty())
				continue;
			i.comments.push_back("The replay of this command logs other lines than the "
					     "log holds here:");
			if (!got.malformed.empty()) {
				i.comments.push_back("It takes the command as malformed: " +
						     got.malformed);
				script_.replay_additions++;
			}
			std::vector<bool> kept, shared;
			common_lines(expected, got.lines, &kept, &shared);
			for (std::size_t k = 0; k < expected.size(); k++)
				if (!kept[k]) {
					script_.not_reconstructable++;
					i.quotes.push_back(
						{"Line " +
							 std::to_string(log_[i.explains[k]].line) +
							 " of the log, not reconstructable:",
						 expected[k]});
				}
			for (std::size_t k = 0; k < got.lines.size(); k++)
				if (!shared[k]) {
					script_.replay_additions++;
					i.quotes.push_back(
						{"A line the replay adds:", got.lines[k]});
				}
		}
	}

	void add(std::string verb, std::optional<std::size_t> node = {}, std::string args = {},
		 std::vector<std::string> comments = {})
	{
		items_.push_back({std::move(comments),
				  {},
				  std::move(verb),
				  node,
				  std::move(args),
				  false,
				  {}});
	}

	// The last command logs these lines of the log, after those it has.
	void explains(const std::vector<std::size_t> &taken)
	{
		std::vector<std::size_t> &lines = items_.back().explains;
		lines.insert(lines.end(), taken.begin(), taken.end());
	}

	void declare(std::size_t node, std::vector<std::string> comments = {})
	{
		items_.push_back({std::move(comments), {}, "node", node, {}, true, {}});
	}

	void unexplained(const char *why, const message &m)
	{
		used_[first_] = true;
		(m.id == msg::unknown ? script_.not_understood : script_.not_reconstructable)++;
		item i;
		i.quotes = {{"Line " + std::to_string(m.line) + " of the log, " + why + ":",
			     logged(m)}};
		items_.push_back(i);
	}

	void take(const std::vector<std::size_t> &taken)
	{
		for (std::size_t i : taken)
			used_[i] = true;
	}

	std::size_t next_unused(std::size_t i) const
	{
		while (i < log_.size() && used_[i])
			i++;
		return i;
	}

	std::vector<unsigned> masks() const
	{
		std::vector<unsigned> order{model_.mask};
		for (unsigned mask : {LOG_LEVEL_DEFAULT, LOG_LEVEL_ERR, LOG_LEVEL_INFO})
			if (mask != model_.mask)
				order.push_back(mask);
		return order;
	}

	static std::string mask_change(unsigned mask)
	{
		if (mask == LOG_LEVEL_ERR)
			return "The log shows no information lines from here: masked.";
		if (mask == LOG_LEVEL_INFO)
			return "The log shows no error lines from here: masked.";
		return "The log shows lines of both levels from here.";
	}

	void set_mask(unsigned mask)
	{
		if (mask == model_.mask)
			return;
		add("logmask " + std::to_string(mask), {}, {}, {mask_change(mask)});
		model_.mask = mask;
	}

	// The lines of one probe or remove at at, in the first mask that gives them.
	template <typename Lines>
	bool match_strict(std::size_t at, std::optional<int32_t> role,
			  const std::vector<unsigned> &masks, Lines lines, unsigned *mask,
			  std::optional<int32_t> *shown_role, std::vector<std::size_t> *taken)
	{
		for (unsigned m : masks) {
			choices c;
			do {
				trace t(log_, used_, at, role, m, true, c, every_known_line());
				try {
					lines(t);
				} catch (const mismatch &) {
					continue;
				}
				if (!t.took(at))
					continue;
				*mask = m;
				*shown_role = t.role;
				*taken = t.taken;
				return true;
			} while (c.next());
		}
		return false;
	}

	std::optional<probe_result> match_probe(std::size_t at, std::optional<int32_t> role,
						const std::vector<unsigned> &masks)
	{
		probe_result r;
		probe_result found;
		if (!match_strict(
			    at, role, masks, [&](trace &t) { probe_lines(t, r = probe_result{}); },
			    &found.mask, &found.role, &found.taken))
			return std::nullopt;
		found.outcome = r.outcome;
		if (found.outcome == probe_result::bad_role && !found.role) {
			found.role = BATT_CT_ROLE_NUM;
			found.note = "Its role is masked: " + std::to_string(BATT_CT_ROLE_NUM) +
				     ", which probe refuses too, stands in.";
		}
		return found;
	}

	void fault(const probe_result &r)
	{
		if (r.outcome == probe_result::no_memory)
			add("fault kzalloc", {}, {},
			    {"The probe stops after its first line: its record is not allocated."});
		else
			add("fault sysfs_create_group -" + std::to_string(BATTCT_ENOMEM), {}, {},
			    {"The probe cannot create the files; the error is not logged: -" +
			     std::to_string(BATTCT_ENOMEM) + " stands in."});
	}

	// The board's first module load: a node per device that probes.
	void first_load()
	{
		std::vector<probe_result> run;
		for (std::size_t at = first_; at < log_.size() && is_probe_line(log_[at].id);
		     at = next_unused(at)) {
			std::optional<probe_result> r =
				match_probe(at, std::nullopt,
					    run.empty() ? masks()
							: std::vector<unsigned>{run[0].mask});
			if (!r)
				break;
			// A device of this load that did not bind may be bound again after
			// it: with the fault of this probe, or to fail as it did.
			if (std::any_of(run.begin(), run.end(), [&](const probe_result &p) {
				    return !p.binds() &&
					   ((r->needs_fault() && (!p.role || p.role == r->role)) ||
					    (!r->binds() && r->role && p.role == r->role));
			    }))
				break;
			take(r->taken);
			run.push_back(*r);
		}
		if (run.empty())
			return;
		set_mask(run[0].mask);
		std::vector<std::size_t> at_load; // the lines of the probes of insmod
		bool loaded = false;
		for (const probe_result &r : run) {
			model_.nodes.push_back(node{r.role});
			if (r.binds())
				model_.bind(model_.nodes.back(), r.outcome == probe_result::bound);
			if (r.needs_fault() && !loaded && !fault_hits(run, &r - run.data())) {
				add("insmod");
				explains(at_load);
				loaded = true;
			}
			if (r.needs_fault())
				fault(r);
			std::vector<std::string> why;
			if (loaded)
				why.push_back(
					"Declared after insmod, to probe at once: the fault above "
					"hits its probe.");
			if (!r.note.empty())
				why.push_back(r.note);
			declare(model_.nodes.size() - 1, why);
			if (loaded)
				explains(r.taken);
			else
				at_load.insert(at_load.end(), r.taken.begin(), r.taken.end());
		}
		if (!loaded) {
			add("insmod");
			explains(at_load);
		}
		model_.loaded = true;
		last_role_ = run.back().role;
	}

	// A module load again: every device of the board probes, in its order.
	void load()
	{
		std::vector<probe_result> run;
		std::size_t at = first_;
		for (const node &n : model_.nodes) {
			if (at >= log_.size() || !is_probe_line(log_[at].id))
				break;
			std::optional<probe_result> r =
				match_probe(at, n.role,
					    run.empty() ? masks()
							: std::vector<unsigned>{run[0].mask});
			if (!r)
				break;
			take(r->taken);
			run.push_back(*r);
			at = next_unused(at);
		}
		if (run.empty())
			return;
		set_mask(run[0].mask);
		for (std::size_t k = 0; k < run.size(); k++)
			if (run[k].needs_fault() && fault_hits(run, k))
				fault(run[k]);
		add("insmod");
		for (std::size_t k = 0; k < run.size(); k++) {
			explains(run[k].taken);
			node &n = model_.nodes[k];
			if (!n.role)
				n.role = run[k].role;
			if (run[k].binds())
				model_.bind(n, run[k].outcome == probe_result::bound);
		}
		model_.loaded = true;
		last_role_ = run.back().role;
	}

	// One device probes while the module is loaded: a bind, or a node that
	// is declared only now.
	void bind()
	{
		std::optional<probe_result> r = match_probe(first_, std::nullopt, masks());
		if (!r)
			return;
		take(r->taken);
		set_mask(r->mask);
		std::optional<std::size_t> pick;
		for (std::size_t k = 0; k < model_.nodes.size() && !pick; k++)
			if (!model_.nodes[k].bound && r->role && model_.nodes[k].role == r->role)
				pick = k;
		// A probe that stops before reading the role may be any unbound device's.
		for (std::size_t k = 0; k < model_.nodes.size() && !pick; k++)
			if (!model_.nodes[k].bound &&
			    (!model_.nodes[k].role || r->outcome == probe_result::no_memory))
				pick = k;
		if (r->needs_fault())
			fault(*r);
		if (pick) {
			if (!model_.nodes[*pick].role)
				model_.nodes[*pick].role = r->role;
			add("bind", *pick);
			explains(r->taken);
		} else {
			pick = model_.nodes.size();
			model_.nodes.push_back(node{r->role});
			std::vector<std::string> why = {"A device that first probes here: declared "
							"after insmod, it probes at once."};
			if (!r->note.empty())
				why.push_back(r->note);
			declare(*pick, why);
			explains(r->taken);
		}
		if (r->binds())
			model_.bind(model_.nodes[*pick], r->outcome == probe_result::bound);
		last_role_ = r->role;
	}

	void probes()
	{
		if (model_.loaded)
			bind();
		else if (model_.nodes.empty())
			first_load();
		else
			load();
	}

	// The probes that follow the message at at, before any other line: the
	// number of their devices and their roles.
	std::vector<std::optional<int32_t>> probe_run(std::size_t at) const
	{
		std::vector<std::optional<int32_t>> roles;
		for (at = next_unused(at); at < log_.size() && is_probe_line(log_[at].id);
		     at = next_unused(at + 1)) {
			if (log_[at].id == msg::PROBE_BEGIN)
				roles.push_back(std::nullopt);
			if (log_[at].id == msg::DTS_ROLE && !roles.empty())
				roles.back() = log_[at].role;
		}
		return roles;
	}

	// The device that an unbind removed: the one whose removal leaves the
	// lines after it, up to the next remove, best explained (worked out
	// ahead on a copy), with the fewest commands that they do not show; of
	// those, best one that probes in the next probes, else the last bound.
	std::size_t unbound_device(std::size_t after)
	{
		std::size_t next_probe = next_unused(after);
		while (next_probe < log_.size() && !is_probe_line(log_[next_probe].id) &&
		       log_[next_probe].id != msg::REMOVE_BEGIN)
			next_probe = next_unused(next_probe + 1);
		const std::vector<std::optional<int32_t>> again = probe_run(next_probe);
		// Fewest lines left unexplained, then probing again, then bound last.
		auto rank = [&](std::size_t k, unsigned left) {
			const node &n = model_.nodes[k];
			return std::make_tuple(-int64_t(left),
					       std::find(again.begin(), again.end(), n.role) !=
						       again.end(),
					       n.bound_at);
		};
		std::optional<std::size_t> best;
		decltype(rank(0, 0)) best_rank;
		std::vector<item> items = std::move(items_);
		for (std::size_t k = 0; k < model_.nodes.size(); k++) {
			if (!model_.nodes[k].bound)
				continue;
			reconstruction ahead = *this;
			ahead.model_.unbind(ahead.model_.nodes[k]);
			const auto r = rank(k, ahead.cost_until_remove(after));
			if (!best || r > best_rank) {
				best = k;
				best_rank = r;
			}
		}
		items_ = std::move(items);
		return *best;
	}

	// Works out the commands from at up to the next remove; the number of
	// messages left unexplained and of commands the log does not show.
	unsigned cost_until_remove(std::size_t at)
	{
		const unsigned before =
			script_.not_understood + script_.not_reconstructable + implied_;
		for (first_ = at; first_ < log_.size() && first_ < at + kWindow &&
				  (used_[first_] || log_[first_].id != msg::REMOVE_BEGIN);
		     first_++)
			step();
		return script_.not_understood + script_.not_reconstructable + implied_ - before;
	}

	void removes()
	{
		unsigned mask = model_.mask;
		std::size_t count = 0, at = first_;
		const std::size_t bound = std::count_if(model_.nodes.begin(), model_.nodes.end(),
							[](const node &n) { return n.bound; });
		std::optional<int32_t> role;
		std::vector<std::size_t> taken;
		std::vector<std::vector<std::size_t>> pairs; // the lines of each remove
		while (count < bound && at < log_.size() && log_[at].id == msg::REMOVE_BEGIN &&
		       match_strict(at, std::nullopt, masks(), remove_lines, &mask, &role,
				    &taken)) {
			take(taken);
			pairs.push_back(taken);
			count++;
			at = next_unused(at);
		}
		if (!count)
			return;
		set_mask(mask);
		// The module's exit, unless the devices come back otherwise than as
		// a load of the board probes them: in its order, each in its role.
		const std::vector<std::optional<int32_t>> again = probe_run(at);
		bool reload = again.size() >= model_.nodes.size();
		for (std::size_t k = 0; reload && k < model_.nodes.size(); k++)
			reload = !again[k] || !model_.nodes[k].role ||
				 again[k] == model_.nodes[k].role;
		if (count == bound && (again.empty() || reload)) {
			add("rmmod");
			for (const std::vector<std::size_t> &lines : pairs)
				explains(lines);
			for (node &n : model_.nodes)
				model_.unbind(n);
			model_.loaded = false;
			return;
		}
		for (std::size_t k = 0; k < count; k++) {
			const std::size_t gone = unbound_device(at);
			add("unbind", gone);
			explains(pairs[k]);
			model_.unbind(model_.nodes[gone]);
		}
	}

	// The devices that may have logged the message at first_.
	std::vector<std::size_t> devices(prereq needs) const
	{
		const std::optional<int32_t> role = log_[first_].role;
		std::vector<std::size_t> found;
		for (std::size_t k = 0; k < model_.nodes.size(); k++) {
			const node &n = model_.nodes[k];
			if (n.role && (!role || *n.role == *role) &&
			    n.bound == (needs != prereq::probe))
				found.push_back(k);
		}
		if (needs == prereq::probe) {
			if (!good_role(role))
				return {};
			if (found.empty())
				found.push_back(model_.nodes.size());
		}
		return found;
	}

	// The command of kind on device k, by the branch of its lines that
	// explains most of the log's (the first of those).
	std::optional<candidate> attempt(const command_kind &kind, std::size_t k, prereq needs,
					 unsigned mask) const
	{
		std::optional<candidate> best;
		choices c;
		do {
			model m = model_;
			if (k == m.nodes.size())
				m.nodes.push_back(node{log_[first_].role});
			node &n = m.nodes[k];
			if (needs == prereq::probe && !m.loaded) {
				m.loaded = true;
				for (node &other : m.nodes)
					if (!other.bound && good_role(other.role))
						m.bind(other);
			} else if (needs == prereq::probe) {
				m.bind(n);
			}
			if (kind.needs_table)
				n.table = true;
			trace t(log_, used_, first_, n.role, mask, false, c, every_known_line());
			command cmd;
			try {
				kind.run(t, m, n, cmd);
			} catch (const mismatch &) {
				continue;
			}
			if (!t.took(first_) || (best && best->taken.size() >= t.taken.size()))
				continue;
			best = candidate{
				k,       needs,        kind.needs_table && needs != prereq::none,
				mask,    std::move(m), cmd,
				t.taken, t.answers,    t.notes};
		} while (c.next());
		return best;
	}

	// More lines explained, then the device of the lines just before.
	bool better(const candidate &c, const std::optional<candidate> &best) const
	{
		if (!best)
			return true;
		if (c.taken.size() != best->taken.size())
			return c.taken.size() > best->taken.size();
		auto recent = [&](const candidate &x) {
			return x.node < model_.nodes.size() &&
			       model_.nodes[x.node].role == last_role_;
		};
		return recent(c) && !recent(*best);
	}

	void explain()
	{
		for (prereq needs : {prereq::none, prereq::registration, prereq::probe}) {
			for (unsigned mask : masks()) {
				std::optional<candidate> best;
				for (std::size_t k : devices(needs)) {
					const bool table =
						k < model_.nodes.size() && model_.nodes[k].table;
					for (const command_kind &kind : command_kinds()) {
						if (needs == prereq::none && kind.needs_table &&
						    !table)
							continue;
						if (kind.needs_files && k < model_.nodes.size() &&
						    !model_.nodes[k].files)
							continue;
						if (needs == prereq::registration &&
						    (!kind.needs_table || table))
							continue;
						std::optional<candidate> c =
							attempt(kind, k, needs, mask);
						if (c && better(*c, best))
							best = std::move(c);
					}
				}
				if (best) {
					commit(*best);
					return;
				}
			}
		}
	}

	// Brings an entry to what an answer needs, with a coproc line if it is
	// not there yet.
	void answer_with(const answer &a)
	{
		const prop_info &info = kProps[a.prop];
		const std::string prop = info.name;
		entry &e = model_.coproc[a.prop][a.role];
		if (a.fails) {
			std::string line = "coproc fail " + prop + " " +
					   std::to_string(SH_BATTCT_GLINK_ATTEMPTS);
			std::vector<std::string> why;
			if (a.fail_ret)
				line += " ret=" + std::to_string(*a.fail_ret);
			else
				why.push_back("Every attempt fails; the log does not give their "
					      "result: the default stands in.");
			add(line, {}, {}, why);
			return;
		}
		std::string fields;
		std::vector<std::string> why;
		if (a.status != e.status) {
			fields += " status=" + std::to_string(a.status);
			e.status = a.status;
		}
		if (!info.bytes && a.value && *a.value != e.value) {
			fields += std::string(" ") + info.field + "=" + std::to_string(*a.value);
			e.value = *a.value;
		}
		if (a.bytes) {
			std::vector<uint8_t> padded = *a.bytes;
			padded.resize(info.bytes, 0);
			const bool counted = a.prop == uid;
			if (padded != e.bytes || (counted && e.value != int64_t(a.bytes->size()))) {
				std::vector<uint8_t> shown = *a.bytes;
				// A signature is zero-padded: its trailing zeros go without saying.
				while (a.prop == act_sign && !shown.empty() && !shown.back())
					shown.pop_back();
				fields += std::string(" ") + info.field + "=" + hex_of(shown);
				e.bytes = padded;
				if (counted)
					e.value = int64_t(a.bytes->size());
			}
		}
		if (a.uid_too_long && e.value <= int64_t(BATT_CT_UID_LEN)) {
			fields += " len=" + std::to_string(BATT_CT_UID_LEN + 1);
			e.value = BATT_CT_UID_LEN + 1;
			why.push_back("The log shows only that the unique id is longer than " +
				      std::to_string(BATT_CT_UID_LEN) + " bytes.");
		}
		if (!fields.empty())
			add("coproc " + prop + " " + std::to_string(a.role) + fields, {}, {}, why);
	}

	void commit(const candidate &c)
	{
		const bool new_node = c.node == model_.nodes.size();
		const int32_t role = *c.after.nodes[c.node].role;
		if (c.needs != prereq::none) {
			implied_++;
			add({}, {}, {},
			    {c.needs == prereq::registration
				     ? "The log shows an operation of the checker with no registration "
				       "of the device before (it came before the log starts, or its "
				       "lines are masked): the device registers here with the log "
				       "masked."
				     : std::string(
					       "The log shows lines of the device with no probe "
					       "of it before (it came before the log starts, or "
					       "its lines are masked): the device probes here") +
					       (c.registers ? ", and registers," : "") +
					       " with the log masked."});
			if (c.registers) {
				const entry &e = model_.coproc[ic_type][role];
				answer a{ic_type, role};
				a.value = is_sh366003(e.value) ? e.value
							       : int64_t(SINO_SH366003_TYPE);
				answer_with(a);
			}
			add("logmask 0");
			if (c.needs == prereq::probe) {
				if (new_node) {
					model_.nodes.push_back(c.after.nodes[c.node]);
					declare(c.node);
				}
				if (!model_.loaded)
					add("insmod");
				else if (!new_node)
					add("bind", c.node);
			}
			if (c.registers)
				add("checker register", c.node);
			add("logmask " + std::to_string(c.mask), {}, {},
			    {c.mask == model_.mask ? "Back to the levels that the log shows."
						   : mask_change(c.mask)});
			model_.mask = c.mask;
		}
		set_mask(c.mask);
		for (const answer &a : c.answers)
			answer_with(a);
		add(c.cmd.verb, c.node, c.cmd.args, c.notes);
		explains(c.taken);
		const auto coproc = model_.coproc;
		const unsigned mask = model_.mask;
		model_ = c.after;
		model_.coproc = coproc;
		model_.mask = mask;
		take(c.taken);
		last_role_ = role;
	}

	script print(unsigned transcript_copies)
	{
		std::vector<std::string> names;
		bool named[BATT_CT_ROLE_NUM] = {};
		unsigned next = BATT_CT_ROLE_NUM;
		for (const node &n : model_.nodes) {
			if (good_role(n.role) && !named[*n.role]) {
				named[*n.role] = true;
				names.push_back("sh" + std::to_string(*n.role));
			} else {
				names.push_back("sh" + std::to_string(next++));
			}
		}
		static const char *const compatibles[] = {
#define FROM_LOG_COMPATIBLE(c) c,
			SH_BATTCT_COMPATIBLES(FROM_LOG_COMPATIBLE)
#undef FROM_LOG_COMPATIBLE
		};

		std::string &out = script_.text;
		out = comment("Made by battct-sim --from-log from a kernel log that holds " +
			      std::to_string(log_.size()) +
			      " lines of the driver; replay it with "
			      "battct-sim.");
		if (transcript_copies)
			out += comment("The log also holds a scenario transcript: its " +
				       std::to_string(transcript_copies) +
				       " copies of the driver's lines are left out.");
		out += "#\n" +
		       comment("The log names no device-tree node: the board has one node per "
			       "device that probed, named as the demo board names them (sh0 for "
			       "role 0, sh1 for role 1, then sh2, sh3...), each with the compatible "
			       "string that the demo board gives its role (which one matched is not "
			       "logged and makes no difference).") +
		       comment("Not in a kernel log, and so not here: what each command returned, "
			       "attempts that a later attempt made good, and whatever logs no line "
			       "(the checker's calls served from the cache, for one).");
		if (script_.not_understood || script_.not_reconstructable ||
		    script_.replay_additions)
			out += comment("Listed as comments below: " +
				       std::to_string(script_.not_understood) +
				       " lines that match no line of the driver's, " +
				       std::to_string(script_.not_reconstructable) +
				       " that no command of a script makes the driver log there, " +
				       std::to_string(script_.replay_additions) +
				       " that the replay logs and the log does not hold.");
		for (const item &i : items_) {
			for (const std::string &c : i.comments)
				out += comment(c);
			for (const auto &[what, line] : i.quotes)
				out += comment(what) + "#   " + line + "\n";
			if (i.verb.empty())
				continue;
			out += i.verb;
			if (i.node)
				out += " " + names[*i.node];
			if (i.declare) {
				const node &n = model_.nodes[*i.node];
				const uint32_t role = uint32_t(n.role.value_or(0));
				out += std::string(" ") + compatibles[role == 1] +
				       " role=" + std::to_string(role);
				if (!n.role)
					out += "  # its role is not in the log: 0 stands in";
			}
			if (!i.args.empty())
				out += " " + i.args;
			out += "\n";
		}
		return script_;
	}

	const std::vector<message> &log_;
	std::vector<bool> used_;
	std::size_t first_ = 0;
	model model_;
	std::optional<int32_t> last_role_;
	std::vector<item> items_;
	script script_;
	unsigned implied_ = 0; // commands the log implies but does not show
};

} // namespace

script reconstruct(const std::vector<message> &messages, unsigned transcript_copies,
		   const replay &play)
{
	return reconstruction(messages).run(transcript_copies, play);
}

} // namespace from_log
