// SPDX-License-Identifier: GPL-2.0
#include "script.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

namespace scenario {

namespace {

// A malformed line; what() is the reason printed after "! line N: ".
struct parse_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

std::string hex_upper(const std::vector<uint8_t> &bytes)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string text;
	for (uint8_t b : bytes) {
		text += digits[b >> 4];
		text += digits[b & 0xf];
	}
	return text;
}

// Decimal with an optional sign, or 0x hexadecimal, within [min, max]; every
// range of the language lies within 33 bits.
int64_t parse_int(const std::string &word, int64_t min, int64_t max)
{
	const parse_error bad("bad number: " + word);
	std::size_t i = 0;
	bool negative = false;
	unsigned base = 10;
	if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
		base = 16;
		i = 2;
	} else if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
		negative = word[0] == '-';
		i = 1;
	}
	if (i == word.size())
		throw bad;
	int64_t magnitude = 0;
	for (; i < word.size(); i++) {
		int d = hex_digit(word[i]);
		if (d < 0 || unsigned(d) >= base)
			throw bad;
		magnitude = magnitude * base + d;
		if (magnitude > (int64_t(1) << 32))
			throw bad;
	}
	int64_t value = negative ? -magnitude : magnitude;
	if (value < min || value > max)
		throw bad;
	return value;
}

int32_t parse_s32(const std::string &word)
{
	return int32_t(parse_int(word, std::numeric_limits<int32_t>::min(),
				 std::numeric_limits<int32_t>::max()));
}

uint32_t parse_u32(const std::string &word)
{
	return uint32_t(parse_int(word, 0, std::numeric_limits<uint32_t>::max()));
}

std::vector<uint8_t> parse_hex(const std::string &word)
{
	if (word.size() % 2)
		throw parse_error("bad hex: " + word);
	std::vector<uint8_t> bytes;
	for (std::size_t i = 0; i < word.size(); i += 2) {
		int hi = hex_digit(word[i]), lo = hex_digit(word[i + 1]);
		if (hi < 0 || lo < 0)
			throw parse_error("bad hex: " + word);
		bytes.push_back(uint8_t(hi << 4 | lo));
	}
	return bytes;
}

// The bytes of a quoted TEXT, between its quotes, with its escapes undone.
std::string unescape(const std::string &raw)
{
	std::string bytes;
	for (std::size_t i = 0; i < raw.size(); i++) {
		if (raw[i] != '\\') {
			bytes += raw[i];
			continue;
		}
		// The tokenizer never ends a quoted text on a lone backslash.
		char c = raw[++i];
		switch (c) {
		case 'n':
			bytes += '\n';
			break;
		case 't':
			bytes += '\t';
			break;
		case 'r':
			bytes += '\r';
			break;
		case '0':
			bytes += '\0';
			break;
		case '\\':
			bytes += '\\';
			break;
		case '"':
			bytes += '"';
			break;
		case 'x': {
			int hi = i + 1 < raw.size() ? hex_digit(raw[i + 1]) : -1;
			int lo = i + 2 < raw.size() ? hex_digit(raw[i + 2]) : -1;
			if (hi < 0 || lo < 0)
				throw parse_error("bad escape: \\" + raw.substr(i, 3));
			bytes += char(hi << 4 | lo);
			i += 2;
			break;
		}
		default:
			throw parse_error(std::string("bad escape: \\") + c);
		}
	}
	return bytes;
}

// ---- names ------------------------------------------------------------------

struct field {
	const char *name;
	std::size_t offset;
	enum kind { s32, u32, bytes } kind;
	std::size_t size = 0;        // bytes: room in the entry
	bool exact = false;          // bytes: exactly size bytes must be given
	const char *count = nullptr; // bytes: the field that takes their count by default
};

struct property {
	const char *name;
	enum tolvane_glink_oem_property_id id;
	std::size_t entry_size;
	std::vector<field> fields; // besides status
};

const std::vector<property> &properties()
{
	static const std::vector<property> table = {
		{"ic_type",
		 BATTERY_OEM_CT_IC_TYPE,
		 sizeof(batt_ct_ic_type),
		 {{"type", offsetof(batt_ct_ic_type, type), field::s32}}},
		{"sn",
		 BATTERY_OEM_CT_SN,
		 sizeof(batt_ct_sn),
		 {{"sn", offsetof(batt_ct_sn, sn), field::bytes, BATT_CT_SN_BIN_LEN, true}}},
		{"uid",
		 BATTERY_OEM_CT_UID,
		 sizeof(batt_ct_uid),
		 {{"len", offsetof(batt_ct_uid, uid_len), field::u32},
		  {"uid", offsetof(batt_ct_uid, uid), field::bytes, BATT_CT_UID_LEN, false,
		   "len"}}},
		{"act_sign",
		 BATTERY_OEM_CT_ACT_SIGN,
		 sizeof(batt_ct_act_sign),
		 {{"sig", offsetof(batt_ct_act_sign, act_sign), field::bytes,
		   BATT_CT_ACT_SIGN_LEN}}},
		{"original_mark",
		 BATTERY_OEM_CT_ORIGINAL_MARK,
		 sizeof(batt_ct_original_mark),
		 {{"mark", offsetof(batt_ct_original_mark, original_mark), field::s32}}},
		{"auth",
		 BATTERY_OEM_CT_AUTH,
		 sizeof(batt_ct_auth),
		 {{"auth", offsetof(batt_ct_auth, auth), field::s32}}},
		{"act_lock",
		 BATTERY_OEM_CT_ACT_LOCK,
		 sizeof(batt_ct_actsign_lock),
		 {{"lock", offsetof(batt_ct_actsign_lock, lock), field::s32}}},
	};
	return table;
}

const field kStatus = {"status", 0, field::s32};

std::size_t property_index(const std::string &name)
{
	const auto &table = properties();
	for (std::size_t i = 0; i < table.size(); i++)
		if (name == table[i].name)
			return i;
	throw parse_error("unknown property: " + name);
}

const field &field_of(const property &prop, const std::string &name)
{
	if (name == kStatus.name)
		return kStatus;
	for (const field &f : prop.fields)
		if (name == f.name)
			return f;
	throw parse_error("unknown field of " + std::string(prop.name) + ": " + name);
}

struct name_value {
	const char *name;
	int32_t value;
};

const name_value kResTypes[] = {{"RES_CT", RES_CT}, {"RES_SN", RES_SN}, {"RES_ACT", RES_ACT}};
const name_value kSelectors[] = {{"BATT_CHARGE_CYCLES", BATT_CHARGE_CYCLES},
				 {"BATT_MATCH_ABILITY", BATT_MATCH_ABILITY},
				 {"BATT_SPARE_PART", BATT_SPARE_PART},
				 {"BATT_CERT_READY", BATT_CERT_READY}};
const name_value kVerdicts[] = {{"KEY_PASS", KEY_PASS},
				{"KEY_FAIL_TIMEOUT", KEY_FAIL_TIMEOUT},
				{"KEY_UNREADY", KEY_UNREADY},
				{"KEY_FAIL_UNMATCH", KEY_FAIL_UNMATCH},
				{"KEY_FAIL_IC", KEY_FAIL_IC},
				{"KEY_FAIL_ACT", KEY_FAIL_ACT},
				{"KEY_NOT_READ", KEY_NOT_READ}};

// A name of the table, or a number; what names the kind for the diagnostic.
template <std::size_t N>
int32_t parse_named(const std::string &word, const name_value (&table)[N], const char *what)
{
	for (const auto &nv : table)
		if (word == nv.name)
			return nv.value;
	bool numeric = word[0] == '+' || word[0] == '-' || (word[0] >= '0' && word[0] <= '9');
	if (!numeric)
		throw parse_error(std::string("unknown ") + what + ": " + word);
	return parse_s32(word);
}

std::string verdict_name(int32_t verdict)
{
	for (const auto &nv : kVerdicts)
		if (verdict == nv.value)
			return nv.name;
	return std::to_string(verdict);
}

struct op_name {
	const char *name;
	enum op op;
};

const op_name kOps[] = {
	{"get_ic_type", op::get_ic_type},
	{"get_ic_uuid", op::get_ic_uuid},
	{"get_batt_type", op::get_batt_type},
	{"get_batt_sn", op::get_batt_sn},
	{"prepare", op::prepare},
	{"certification", op::certification},
	{"set_act_signature", op::set_act_signature},
	{"set_batt_safe_info", op::set_batt_safe_info},
	{"get_batt_safe_info", op::get_batt_safe_info},
};

} // namespace

// ---- one line -----------------------------------------------------------------

// The tokens of a line and the cursor over them. Quoted texts keep their
// raw form until a command asks for TEXT.
struct engine::line_parser {
	struct token {
		std::string text;
		bool quoted;
	};

	std::string echo;
	std::vector<token> tokens;
	std::size_t next = 0;

	std::string error; // why the line does not split into tokens

	explicit line_parser(const std::string &line)
	{
		std::size_t i = 0, first = std::string::npos, last = 0;
		while (i < line.size() && error.empty()) {
			if (is_blank(line[i])) {
				i++;
				continue;
			}
			if (line[i] == '#')
				break;
			if (first == std::string::npos)
				first = i;
			std::size_t start = i;
			if (line[i] == '"') {
				for (i++; i < line.size() && line[i] != '"'; i++)
					if (line[i] == '\\')
						i++;
				if (i >= line.size()) {
					error = "unterminated text";
				} else if (++i < line.size() && !is_blank(line[i]) &&
					   line[i] != '#') {
					error = "text after closing quote";
				} else {
					tokens.push_back(
						{line.substr(start + 1, i - start - 2), true});
				}
			} else {
				while (i < line.size() && !is_blank(line[i]) && line[i] != '#')
					i++;
				tokens.push_back({line.substr(start, i - start), false});
			}
			last = i;
		}
		if (!error.empty()) {
			// Where the line does not split, the comment cannot be told apart.
			last = line.size();
			while (last > first && is_blank(line[last - 1]))
				last--;
		}
		if (first != std::string::npos)
			echo = line.substr(first, last - first);
	}

	bool empty() const { return echo.empty(); }

	bool more() const { return next < tokens.size(); }

	// The next plain word; what names it when it is missing.
	const std::string &word(const char *what)
	{
		if (!more())
			throw parse_error(std::string("missing argument: ") + what);
		const token &t = tokens[next++];
		if (t.quoted)
			throw parse_error("unexpected quoted text: \"" + t.text + "\"");
		return t.text;
	}

	// The next TEXT: a quoted text with escapes, or a single word.
	std::string text(const char *what)
	{
		if (!more())
			throw parse_error(std::string("missing argument: ") + what);
		const token &t = tokens[next++];
		return t.quoted ? unescape(t.text) : t.text;
	}

	void end() const
	{
		if (more())
			throw parse_error("unexpected argument: " + tokens[next].text);
	}
};

engine::engine(backend &be, std::ostream &out) : be_(be), out_(out)
{
	for (const property &prop : properties())
		records_.emplace_back(BATT_CT_ROLE_NUM * prop.entry_size, 0);
}

void engine::declare_node(const std::string &name)
{
	nodes_.insert(name);
}

void engine::run(std::istream &in, const char *prompt)
{
	std::string line;
	unsigned number = 0;
	for (;;) {
		if (prompt)
			std::cerr << prompt << std::flush;
		if (!std::getline(in, line))
			break;
		run_line(line, ++number);
		out_.flush();
	}
	if (prompt)
		std::cerr << '\n';
}

void engine::run_line(const std::string &line, unsigned number)
{
	line_parser p(line);
	if (p.empty())
		return;
	out_ << "$ " << p.echo << '\n';
	try {
		if (!p.error.empty())
			throw parse_error(p.error);
		execute(p);
	} catch (const parse_error &e) {
		// Nothing has reached the backend: every argument is checked first.
		out_ << "! line " << number << ": " << e.what() << '\n';
		malformed_ = true;
	}
}

void engine::result(const std::string &text)
{
	for (const std::string &line : be_.take_log())
		out_ << line << '\n';
	out_ << "= " << text << '\n';
}

const std::string &engine::node_arg(line_parser &p)
{
	const std::string &name = p.word("NODE");
	if (!nodes_.count(name))
		throw parse_error("unknown node: " + name);
	return name;
}

void engine::execute(line_parser &p)
{
	const std::string &cmd = p.word("command");
	if (cmd == "node") {
		cmd_node(p);
	} else if (cmd == "insmod") {
		p.end();
		result(std::to_string(be_.insmod()));
	} else if (cmd == "rmmod") {
		p.end();
		be_.rmmod();
		result("0");
	} else if (cmd == "bind" || cmd == "unbind") {
		const std::string &node = node_arg(p);
		p.end();
		result(std::to_string(cmd == "bind" ? be_.bind(node) : be_.unbind(node)));
	} else if (cmd == "coproc") {
		cmd_coproc(p);
	} else if (cmd == "checker") {
		cmd_checker(p);
	} else if (cmd == "read") {
		const std::string &node = node_arg(p);
		const std::string &file = p.word("FILE");
		p.end();
		read_result r = be_.read(node, file);
		if (r.ret < 0)
			result(std::to_string(r.ret));
		else
			result(std::to_string(r.ret) + " \"" +
			       page_escape(r.page.substr(0, r.ret)) + "\"");
	} else if (cmd == "write") {
		const std::string &node = node_arg(p);
		const std::string &file = p.word("FILE");
		std::string bytes = p.text("TEXT");
		p.end();
		result(std::to_string(be_.write(node, file, bytes)));
	} else if (cmd == "files") {
		const std::string &node = node_arg(p);
		p.end();
		std::string text;
		for (const file_entry &f : be_.files(node)) {
			char mode[8];
			std::snprintf(mode, sizeof(mode), "%04o", unsigned(f.mode));
			text += (text.empty() ? "" : " ") + f.name + ":" + mode;
		}
		result(text.empty() ? "(none)" : text);
	} else if (cmd == "logmask") {
		uint32_t mask = parse_u32(p.word("MASK"));
		p.end();
		if (!be_.logmask(mask))
			throw parse_error("host-only command: logmask");
		result("0");
	} else if (cmd == "clock") {
		p.end();
		std::optional<uint64_t> ms = be_.clock_ms();
		if (!ms)
			throw parse_error("host-only command: clock");
		result(std::to_string(*ms));
	} else if (cmd == "fault") {
		const std::string &kind = p.word("kzalloc or sysfs_create_group");
		bool done;
		if (kind == "kzalloc") {
			p.end();
			done = be_.fail_next_kzalloc();
		} else if (kind == "sysfs_create_group") {
			int32_t err = parse_s32(p.word("N"));
			p.end();
			done = be_.fail_next_sysfs_create_group(err);
		} else {
			throw parse_error("unknown fault: " + kind);
		}
		if (!done)
			throw parse_error("host-only command: fault");
		result("0");
	} else {
		throw parse_error("unknown command: " + cmd);
	}
}

void engine::cmd_node(line_parser &p)
{
	const std::string &name = p.word("NODE");
	const std::string &compatible = p.word("COMPATIBLE");
	std::optional<uint32_t> role;
	if (p.more()) {
		const std::string &w = p.word("role=U32");
		if (w.rfind("role=", 0) != 0)
			throw parse_error("unexpected argument: " + w);
		role = parse_u32(w.substr(5));
	}
	p.end();
	if (nodes_.count(name))
		throw parse_error("node exists: " + name);
	if (!be_.add_node(name, compatible, role))
		throw backend_error("the system refused the new node " + name);
	nodes_.insert(name);
	result("0");
}

void engine::cmd_coproc(line_parser &p)
{
	const std::string &what = p.word("PROP, fail or calls");
	auto prop_id = [](const std::string &name) -> std::optional<tolvane_glink_oem_property_id> {
		if (name == "all")
			return std::nullopt;
		return properties()[property_index(name)].id;
	};
	if (what == "fail") {
		auto id = prop_id(p.word("PROP"));
		uint32_t count = parse_u32(p.word("COUNT"));
		int32_t ret = -110;
		if (p.more()) {
			const std::string &w = p.word("ret=N");
			if (w.rfind("ret=", 0) != 0)
				throw parse_error("unexpected argument: " + w);
			ret = parse_s32(w.substr(4));
			if (!ret)
				throw parse_error("not a failure: " + w +
						  " (0 means the record was written)");
		}
		p.end();
		be_.coproc_fail(id, count, ret);
		result("0");
		return;
	}
	if (what == "calls") {
		std::optional<tolvane_glink_oem_property_id> id;
		if (p.more())
			id = prop_id(p.word("PROP"));
		p.end();
		result(std::to_string(be_.coproc_calls(id)));
		return;
	}

	std::size_t index = property_index(what);
	const property &prop = properties()[index];
	const std::string &role = p.word("ROLE");
	if (role != "0" && role != "1")
		throw parse_error("bad role: " + role);
	std::vector<uint8_t> record = records_[index];
	uint8_t *entry = record.data() + (role == "1" ? prop.entry_size : 0);
	if (!p.more())
		throw parse_error("missing argument: FIELD=VALUE");
	std::set<std::string> given;
	const field *counted = nullptr; // bytes whose count goes to their count field
	uint32_t count = 0;
	while (p.more()) {
		const std::string &w = p.word("FIELD=VALUE");
		std::size_t eq = w.find('=');
		if (eq == std::string::npos)
			throw parse_error("missing value: " + w);
		const field &f = field_of(prop, w.substr(0, eq));
		std::string value = w.substr(eq + 1);
		given.insert(f.name);
		if (f.kind == field::bytes) {
			std::vector<uint8_t> bytes = parse_hex(value);
			if (f.exact ? bytes.size() != f.size : bytes.size() > f.size)
				throw parse_error(std::string(f.exact ? "needs " : "at most ") +
						  std::to_string(f.size) + " bytes: " + w);
			std::memset(entry + f.offset, 0, f.size);
			// An empty field is valid: no bytes, and no source to copy from.
			std::copy(bytes.begin(), bytes.end(), entry + f.offset);
			if (f.count) {
				counted = &f;
				count = uint32_t(bytes.size());
			}
		} else {
			int32_t v =
				f.kind == field::s32 ? parse_s32(value) : int32_t(parse_u32(value));
			std::memcpy(entry + f.offset, &v, sizeof(v));
		}
	}
	if (counted && !given.count(counted->count))
		std::memcpy(entry + field_of(prop, counted->count).offset, &count, sizeof(count));
	records_[index] = record;
	be_.coproc_set_record(prop.id, record);
	result("0");
}

void engine::cmd_checker(line_parser &p)
{
	const std::string &what = p.word("list, register or OP");
	if (what == "list") {
		p.end();
		std::string text;
		for (const std::string &name : be_.checker_list())
			text += (text.empty() ? "" : ",") + name;
		result(text.empty() ? "(none)" : text);
		return;
	}
	if (what == "register") {
		const std::string &node = node_arg(p);
		p.end();
		std::optional<register_result> r = be_.checker_register(node);
		result(r ? std::to_string(r->ret) + " slots=" + std::to_string(r->slots)
			 : "not enrolled");
		return;
	}

	const op_name *found = nullptr;
	for (const op_name &o : kOps)
		if (what == o.name)
			found = &o;
	if (!found)
		throw parse_error("unknown checker operation: " + what);
	op_call call{found->op};
	const std::string &node = node_arg(p);
	switch (call.op) {
	case op::prepare:
		call.arg =
			parse_named(p.word("RES_CT|RES_SN|RES_ACT|N"), kResTypes, "resource type");
		break;
	case op::set_batt_safe_info:
		call.arg = parse_named(p.word("SELECTOR"), kSelectors, "selector");
		call.value = parse_s32(p.word("VALUE"));
		break;
	case op::get_batt_safe_info:
		call.arg = parse_named(p.word("SELECTOR"), kSelectors, "selector");
		break;
	default:
		break;
	}
	p.end();

	std::optional<op_result> r = be_.checker_op(node, call);
	if (!r) {
		result("no ops table");
		return;
	}
	std::string text = std::to_string(r->ret);
	std::string bytes = " len=" + std::to_string(r->len) +
			    " data=" + (r->data_null ? "null" : hex_upper(r->data));
	switch (call.op) {
	case op::get_ic_uuid:
	case op::get_batt_type:
	case op::get_batt_sn:
		if (r->ret == 0)
			text += bytes;
		break;
	case op::prepare:
		text += bytes;
		break;
	case op::certification:
		text += " verdict=" + verdict_name(r->verdict);
		break;
	case op::get_batt_safe_info:
		text += " value=" + std::to_string(r->value);
		break;
	default:
		break;
	}
	result(text);
}

std::string page_escape(const std::string &bytes)
{
	std::string text;
	for (unsigned char c : bytes) {
		if (c == '"' || c == '\\') {
			text += '\\';
			text += char(c);
		} else if (c == '\n') {
			text += "\\n";
		} else if (c >= 0x20 && c < 0x7f) {
			text += char(c);
		} else {
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", c);
			text += hex;
		}
	}
	return text;
}

const char *command_help()
{
	return R"(commands (one per line; # starts a comment):
  node NODE COMPATIBLE [role=U32]     add a device-tree node (probed at once after insmod)
  insmod | rmmod                      module entry / exit
  bind NODE | unbind NODE             bind the driver to a device / detach it
  coproc PROP ROLE FIELD=VALUE...     set fields of the coprocessor's entry for ROLE (0 or 1)
  coproc fail PROP|all COUNT [ret=N]  the next COUNT calls fail with N (nonzero, default -110)
  coproc calls [PROP]                 service calls made so far
  checker list                        devices whose list nodes the checker holds
  checker register NODE               call the node's registration call-back
  checker OP NODE [ARG...]            call an operation of the registered table
  read NODE FILE                      read a sysfs file of the device
  write NODE FILE TEXT                write TEXT: "..." (\n \t \r \0 \\ \" \xHH) or a word
  files NODE                          the driver's files on the device, with their modes
  logmask MASK                        level mask of the driver's log tag (host only)
  clock                               milliseconds slept by the driver (host only)
  fault kzalloc                       the next allocation fails (host only)
  fault sysfs_create_group N          the next group creation fails with N (host only)
properties and their fields besides status:
  ic_type type | sn sn=HEX (12 bytes) | uid len=U32 uid=HEX (up to 20 bytes)
  act_sign sig=HEX (up to 60 bytes) | original_mark mark | auth auth | act_lock lock
checker operations:
  get_ic_type | get_ic_uuid | get_batt_type | get_batt_sn | certification
  prepare RES_CT|RES_SN|RES_ACT|N | set_act_signature
  set_batt_safe_info SELECTOR VALUE | get_batt_safe_info SELECTOR
  SELECTOR: BATT_CHARGE_CYCLES, BATT_MATCH_ABILITY, BATT_SPARE_PART, BATT_CERT_READY or N
)";
}

} // namespace scenario
