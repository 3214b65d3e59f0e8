// SPDX-License-Identifier: GPL-2.0
#include "script.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "battct/battct_standins.h"

namespace scenario {

// Writes two digits per byte, high nibble first, without separators: the bytes 0x0A 0xBC give
// "0ABC". A count of 0 gives an empty text and reads nothing.
std::string hex_upper(const uint8_t *bytes, std::size_t count)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string text;
	for (std::size_t i = 0; i < count; i++) {
		text += digits[bytes[i] >> 4];
		text += digits[bytes[i] & 0xf];
	}
	return text;
}

namespace {

// A malformed line; what() is the reason printed after "! FILE:LINE: ".
struct parse_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A carriage return counts as blank, so a script with CRLF line ends parses like one with plain
// newlines.
bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

// Takes either case and returns -1 for any other character. Callers test for a negative value
// before they combine digits; parse_int also uses it for decimal and rejects digits at or above
// the base.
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

// Words joined by sep, the last pair by last.
std::string join(const std::vector<std::string> &words, const char *sep, const char *last)
{
	std::string text;
	// The test for the first word comes before the one for the last, so a single word stands
	// alone. With ", " and " or ", the words a, b, c give "a, b or c".
	for (std::size_t i = 0; i < words.size(); i++)
		text += (i == 0 ? "" : i + 1 == words.size() ? last : sep) + words[i];
	return text;
}

// Decimal with an optional sign, or 0x hexadecimal, within [min, max]; every
// range of the language lies within 33 bits. what names the argument.
int64_t parse_int(const std::string &word, int64_t min, int64_t max, const std::string &what)
{
	// Built before parsing so that each rejection below gives the same text, with the whole word
	// in it.
	const parse_error bad("bad number in " + what + ": " + word);
	std::size_t i = 0;
	bool negative = false;
	unsigned base = 10;
	// The size test leaves a bare "0x" to the decimal path, where the x is rejected. A sign and
	// the prefix exclude each other: "-0x10" takes the sign branch and then fails at the x.
	if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
		base = 16;
		i = 2;
	} else if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
		negative = word[0] == '-';
		i = 1;
	}
	// Catches an empty word, as in "role=", and a lone sign; without this they would read as 0.
	if (i == word.size())
		throw bad;
	int64_t magnitude = 0;
	for (; i < word.size(); i++) {
		int d = hex_digit(word[i]);
		if (d < 0 || unsigned(d) >= base)
			throw bad;
		magnitude = magnitude * base + d;
		// Checked after each digit, so the product above starts from at most 2^32 and cannot
		// overflow 64 bits however long the word is. 4294967296 itself passes here and is left to
		// the range check below.
		if (magnitude > (int64_t(1) << 32))
			throw bad;
	}
	int64_t value = negative ? -magnitude : magnitude;
	if (value < min || value > max)
		throw bad;
	return value;
}

// Hexadecimal gets no two's-complement reading: 0xffffffff is 4294967295, above the maximum, and
// is rejected. Write -1 instead.
int32_t parse_s32(const std::string &word, const std::string &what)
{
	return int32_t(parse_int(word, std::numeric_limits<int32_t>::min(),
				 std::numeric_limits<int32_t>::max(), what));
}

uint32_t parse_u32(const std::string &word, const std::string &what)
{
	return uint32_t(parse_int(word, 0, std::numeric_limits<uint32_t>::max(), what));
}

// An empty word is valid and gives no bytes, which lets a coproc line clear a field with "uid=".
// An odd number of digits is rejected, not padded.
std::vector<uint8_t> parse_hex(const std::string &word, const std::string &what)
{
	const parse_error bad("bad hex in " + what + ": " + word);
	if (word.size() % 2)
		throw bad;
	std::vector<uint8_t> bytes;
	for (std::size_t i = 0; i < word.size(); i += 2) {
		int hi = hex_digit(word[i]), lo = hex_digit(word[i + 1]);
		if (hi < 0 || lo < 0)
			throw bad;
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
		// Takes a single 0 and no further octal digits: \012 gives a NUL byte followed by the
		// characters 1 and 2. The NUL is kept because the bytes travel in a std::string.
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
			// The bounds are tested before each digit is read, so \x or \x4 at the end of the text
			// becomes a parse error. For \x41 the byte is 0x41, and i moves on to the last digit;
			// the loop's own step then leaves it.
			int hi = i + 1 < raw.size() ? hex_digit(raw[i + 1]) : -1;
			int lo = i + 2 < raw.size() ? hex_digit(raw[i + 2]) : -1;
			if (hi < 0 || lo < 0)
				throw parse_error("bad escape in TEXT: \\" + raw.substr(i, 3));
			bytes += char(hi << 4 | lo);
			i += 2;
			break;
		}
		default:
			throw parse_error(std::string("bad escape in TEXT: \\") + c);
		}
	}
	return bytes;
}

// ---- names ------------------------------------------------------------------

struct field {
	// One value inside a property's entry. The coproc command, the help and describe_record all
	// work from this description, so they agree on names and layout.
	const char *name;
	std::size_t offset;
	enum kind { s32, u32, bytes } kind;
	std::size_t size = 0;        // bytes: room in the entry
	bool exact = false;          // bytes: exactly size bytes must be given
	// Names another field of the same property, looked up with field_of. That field must have room
	// for a 32-bit count, since cmd_coproc copies four bytes into it.
	const char *count = nullptr; // bytes: the field that takes their count by default
};

struct property {
	const char *name;
	enum tolvane_glink_oem_property_id id;
	// Size of one role's entry. A whole record is BATT_CT_ROLE_NUM of these in a row, role 0
	// first.
	std::size_t entry_size;
	std::vector<field> fields; // besides status
};

// The position of a row is also the index of its record in engine::records_, so both must follow
// the same order. The table is static and never changes, which keeps references and pointers to
// its rows and fields valid for the whole run.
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

// Shared by all properties, so it is not repeated in their rows. Offset 0 requires that every
// entry structure begins with its 32-bit status.
const field kStatus = {"status", 0, field::s32};

std::vector<std::string> property_names()
{
	std::vector<std::string> names;
	for (const property &prop : properties())
		names.push_back(prop.name);
	return names;
}

// Returns the index, not the row, because cmd_coproc needs it for records_ as well. An unknown
// name lists the valid ones in the diagnostic.
std::size_t property_index(const std::string &name)
{
	const auto &table = properties();
	for (std::size_t i = 0; i < table.size(); i++)
		if (name == table[i].name)
			return i;
	throw parse_error("unknown property: " + name + " (" +
			  join(property_names(), ", ", " or ") + ")");
}

const field &field_of(const property &prop, const std::string &name)
{
	// Tested before the property's own fields, so "status" works with every property, including
	// those whose rows do not mention it.
	if (name == kStatus.name)
		return kStatus;
	for (const field &f : prop.fields)
		if (name == f.name)
			return f;
	throw parse_error("unknown field of " + std::string(prop.name) + ": " + name);
}

// A field's value in an entry, as a coproc line writes it.
std::string field_value(const field &f, const uint8_t *entry)
{
	// Prints the field's whole room, including the zero padding, and not just the bytes that a
	// count field declares.
	if (f.kind == field::bytes)
		return hex_upper(entry + f.offset, f.size);
	int32_t v;
	// Copied out rather than read through a cast pointer, because the entry is a plain byte buffer
	// with no promise of alignment. The sign is chosen only when printing: the same bits give -1
	// as s32 and 4294967295 as u32.
	std::memcpy(&v, entry + f.offset, sizeof(v));
	return f.kind == field::s32 ? std::to_string(v) : std::to_string(uint32_t(v));
}

// A field as the help writes it: its name and the kind of its value.
std::string field_usage(const field &f)
{
	std::string text = std::string(f.name) + "=";
	if (f.kind == field::s32)
		return text + "N";
	if (f.kind == field::u32)
		return text + "U32";
	text += "HEX (";
	if (f.exact)
		return text + std::to_string(f.size) + " bytes)";
	text += "up to " + std::to_string(f.size) + " bytes, zero-padded";
	if (f.count)
		text += "; " + std::string(f.count) + " defaults to their count";
	return text + ")";
}

// Built from the shared file list, so a file added there is accepted by read and write and appears
// in the help with no change here.
const std::vector<std::string> &file_names()
{
	static const std::vector<std::string> names = {
#define SCENARIO_FILE(name, mode, id) #name,
		SH_BATTCT_SYSFS_FILES(SCENARIO_FILE)
#undef SCENARIO_FILE
	};
	return names;
}

// The list names the slots of batt_ct_ops in their order, power_down last.
using slot_type = void (*)(void);
// An operation's number times the size of a function pointer must be its slot's offset. Operation
// 2, for example, must sit two pointers into the structure. Reordering the list or the structure
// alone then stops the build instead of calling the wrong slot.
#define SCENARIO_SLOT_IN_ORDER(slot)                                                            \
	static_assert(offsetof(batt_ct_ops, slot) == std::size_t(op::slot) * sizeof(slot_type), \
		      "SH_BATTCT_CHECKER_OPS names " #slot " out of its slot's order");
SH_BATTCT_CHECKER_OPS(SCENARIO_SLOT_IN_ORDER)
#undef SCENARIO_SLOT_IN_ORDER
static_assert(offsetof(batt_ct_ops, power_down) == SH_BATTCT_CHECKER_OP_NUM * sizeof(slot_type));

// Indexed by op in both directions: op_name goes from value to name, and cmd_checker_op turns the
// position of a found name back into the value. Both expansions of the list must therefore keep
// one order.
const char *const kOpNames[] = {
#define SCENARIO_OP_NAME(slot) #slot,
	SH_BATTCT_CHECKER_OPS(SCENARIO_OP_NAME)
#undef SCENARIO_OP_NAME
};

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

// Taking the array by reference lets the compiler deduce N, so a table can grow without a count to
// maintain.
template <std::size_t N> std::vector<std::string> names_of(const name_value (&table)[N])
{
	std::vector<std::string> names;
	for (const auto &nv : table)
		names.push_back(nv.name);
	return names;
}

// The argument that takes a resource type: "RES_CT|RES_SN|RES_ACT|N".
std::string res_type_usage()
{
	return join(names_of(kResTypes), "|", "|") + "|N";
}

// The arguments that an operation takes after NODE, as the help writes them.
std::string op_usage(enum op which)
{
	switch (which) {
	case op::prepare:
		return res_type_usage();
	case op::set_batt_safe_info:
		return "SELECTOR VALUE";
	case op::get_batt_safe_info:
		return "SELECTOR";
	default:
		return "";
	}
}

// A name of the table, or a number; what names the kind for the diagnostic
// and arg the argument.
template <std::size_t N>
int32_t parse_named(const std::string &word, const name_value (&table)[N], const char *what,
		    const std::string &arg)
{
	for (const auto &nv : table)
		if (word == nv.name)
			return nv.value;
	// The first character decides which diagnostic a bad word gets: "5x" is a bad number, "FOO" an
	// unknown name. Numbers need not be in the table, so a script can pass values that have no
	// name.
	bool numeric = word[0] == '+' || word[0] == '-' || (word[0] >= '0' && word[0] <= '9');
	if (!numeric)
		throw parse_error(std::string("unknown ") + what + ": " + word);
	return parse_s32(word, arg);
}

} // namespace

// A value outside the table is printed as its number, so an unexpected verdict still shows in the
// result.
std::string verdict_name(int32_t verdict)
{
	for (const auto &nv : kVerdicts)
		if (verdict == nv.value)
			return nv.name;
	return std::to_string(verdict);
}

// Does no range check: which must be one of the enumerators.
const char *op_name(enum op which)
{
	return kOpNames[std::size_t(which)];
}

// ---- one line -----------------------------------------------------------------

// The tokens of a line and the cursor over them. Quoted texts keep their
// raw form until a command asks for TEXT.
struct engine::line_parser {
	struct token {
		std::string text;
		bool quoted;
	};

	// The line from its first non-blank character to the end of its last token: "  read n0 sn  #
	// x" gives "read n0 sn". Empty for a blank or comment-only line.
	std::string echo;
	std::vector<token> tokens;
	std::size_t next = 0;

	// Kept instead of thrown, so that run_line can echo the line before it reports the reason.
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
				// A backslash skips the character after it, so \" does not close the text. A
				// backslash at the very end pushes i past the line, which the next test reports as
				// unterminated.
				for (i++; i < line.size() && line[i] != '"'; i++)
					if (line[i] == '\\')
						i++;
				if (i >= line.size()) {
					error = "unterminated text";
				} else if (++i < line.size() && !is_blank(line[i]) &&
					   line[i] != '#') {
					error = "text after closing quote";
				} else {
					// At this point i is just past the closing quote, so the length leaves out
					// both quotes: for "ab" at start 0, i is 4 and the length 2. Two adjacent
					// quotes give an empty token, which is still an argument.
					tokens.push_back(
						{line.substr(start + 1, i - start - 2), true});
				}
			} else {
				// A # ends a word even without a blank before it, so "a#b" is the word a and a
				// comment. A quote inside a word is an ordinary character.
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
	const std::string &word(const std::string &what)
	{
		if (!more())
			throw parse_error("missing argument: " + what);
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
		// Escapes are undone only in quoted text. The plain word a\n stays three characters: a,
		// backslash and n.
		return t.quoted ? unescape(t.text) : t.text;
	}

	// The value of the next word, which must be NAME=VALUE.
	std::string named(const char *name)
	{
		const std::string &w = word(std::string(name) + "=VALUE");
		const std::size_t n = std::strlen(name);
		// The size test guards w[n]. Comparing the name alone is not enough: for "role", the word
		// "roles=1" matches four characters and is refused for the s that stands where = must be.
		if (w.compare(0, n, name) != 0 || w.size() <= n || w[n] != '=')
			throw parse_error("unexpected argument: " + w);
		return w.substr(n + 1);
	}

	// Handlers call this before they touch the backend, so a line with an argument too many
	// changes nothing.
	void end() const
	{
		if (more())
			throw parse_error("unexpected argument: " + tokens[next].text);
	}
};

// The backend and the stream must outlive the engine. Every record starts as zeros for both roles;
// this is the engine's own copy, and the backend is sent one only when a coproc line sets it.
engine::engine(backend &be, std::ostream &out) : be_(be), out_(out)
{
	for (const property &prop : properties())
		records_.emplace_back(BATT_CT_ROLE_NUM * prop.entry_size, 0);
}

// Makes a node known without asking the backend to create it. Later lines may then name it, and a
// node line for the same name is refused.
void engine::declare_node(const std::string &name)
{
	nodes_.insert(name);
}

void engine::start(const std::string &name)
{
	file_ = name;
	line_ = 0;
}

void engine::run(std::istream &in, const std::string &name)
{
	start(name);
	for (std::string line; std::getline(in, line);) {
		++line_;
		run_line(line);
		out_.flush();
	}
}

namespace {

const char kHowToLeave[] = "quit, exit or the end of input (Ctrl-D) leaves";

} // namespace

void engine::interact(const std::function<bool(std::string &line)> &read_line)
{
	std::cerr << "help lists the commands; " << kHowToLeave << '\n';
	start("<stdin>");
	for (std::string line; read_line(line);) {
		++line_;
		const std::string words = line_parser(line).echo;
		if (words == "quit" || words == "exit")
			break;
		if (words == "help")
			std::cerr << command_help() << kHowToLeave << '\n';
		else
			run_line(line);
		out_.flush();
	}
}

std::function<bool(std::string &line)> prompted_lines(std::istream &in)
{
	return [&in](std::string &line) {
		std::cerr << kPrompt << std::flush;
		if (std::getline(in, line))
			return true;
		std::cerr << '\n'; // ends the prompt's line
		return false;
	};
}

std::string engine::location() const
{
	return file_ + ":" + std::to_string(line_);
}

std::string engine::place() const
{
	return location() + ": ";
}

void engine::run_line(const std::string &line)
{
	line_parser p(line);
	if (p.empty())
		return;
	// The echo comes before any parsing error or result, so each transcript entry starts with its
	// command. Escaping keeps control characters from breaking the line format.
	out_ << "$ " << line_escape(p.echo) << '\n';
	try {
		if (!p.error.empty())
			throw parse_error(p.error);
		command_of(p).run(*this, p);
	} catch (const parse_error &e) {
		// Nothing has reached the backend: every argument is checked first.
		out_ << "! " << place() << line_escape(e.what()) << '\n';
		// A malformed line is recorded and the run goes on with the next line, whereas a
		// backend_error leaves run() with the place put in front of its text.
		malformed_ = true;
	} catch (const backend_error &e) {
		throw backend_error(place() + e.what());
	}
}

void engine::result(const std::string &text, std::optional<int64_t> ret)
{
	// The log is drained before the result is printed, so the driver lines that a command caused
	// stand between its "$" and "=" lines and do not slip into the next command's.
	for (const std::string &line : be_.take_log())
		out_ << line << '\n';
	out_ << "= " << text << '\n';
	// Callers pass ret only where a negative number means an error; counts and types leave it out.
	// With names enabled, a ret of -110 adds "# -110 ETIMEDOUT" on Linux.
	if (errno_names_ && ret && *ret < 0) {
		const std::string name = errno_name(*ret);
		if (!name.empty())
			out_ << "# " << *ret << " " << name << '\n';
	}
}

const std::string &engine::node_arg(line_parser &p)
{
	const std::string &name = p.word("NODE");
	if (nodes_.count(name))
		return name;
	const auto refused = refused_.find(name);
	if (refused == refused_.end())
		throw parse_error("unknown node: " + name);
	throw parse_error("unknown node: " + name + " (its declaration at " + refused->second +
			  " was refused)");
}

// The row of the line's command; a second word picks among rows of one name.
const engine::command &engine::command_of(line_parser &p)
{
	const std::string &name = p.word("command");
	std::vector<const command *> rows;
	for (const command &c : commands())
		if (name == c.name)
			rows.push_back(&c);
	if (rows.empty())
		throw parse_error("unknown command: " + name);
	// A name with a single row and no second word needs no choice, so its next token is left for
	// the handler.
	if (rows.size() == 1 && !rows[0]->sub)
		return *rows[0];

	const command *any = nullptr;
	std::vector<std::string> choices;
	for (const command *c : rows) {
		if (!c->sub)
			any = c;
		// The row without a second word is offered by the first word of its usage. For coproc the
		// diagnostic then reads "missing argument: PROP, fail or calls".
		choices.push_back(c->sub ? c->sub
					 : std::string(c->args, std::strcspn(c->args, " ")));
	}
	const std::string &sub = p.word(join(choices, ", ", " or "));
	for (const command *c : rows)
		if (c->sub && sub == c->sub)
			return *c;
	if (!any)
		throw parse_error("unknown " + name + ": " + sub);
	// The word was not a subcommand but the first argument of the general row, so it is put back
	// for the handler to read: in "coproc sn 0 ..." that is sn.
	p.next--;
	return *any;
}

// done is what the backend returned. False is reported like a malformed line, so a script with
// host-only commands continues on a backend that lacks them.
void engine::host_only(bool done, const char *command)
{
	if (!done)
		throw parse_error(std::string("host-only command: ") + command);
	result("0");
}

const std::vector<engine::command> &engine::commands()
{
	static const std::string fail_what = "the next COUNT calls fail with N (nonzero, default " +
					     std::to_string(BATTCT_GLINK_DEFAULT_FAILURE) + ")";
	static const std::vector<command> table = {
		{"node", nullptr, "NODE COMPATIBLE [role=U32]",
		 "add a device-tree node (probed at once after insmod)",
		 [](engine &e, line_parser &p) { e.cmd_node(p); }},
		{"insmod", nullptr, "", "module entry: matching nodes probe",
		 [](engine &e, line_parser &p) {
			 p.end();
			 const int ret = e.be_.insmod();
			 e.result(std::to_string(ret), ret);
		 }},
		{"rmmod", nullptr, "", "module exit: bound devices are removed",
		 [](engine &e, line_parser &p) {
			 p.end();
			 e.be_.rmmod();
			 e.result("0");
		 }},
		{"bind", nullptr, "NODE", "bind the driver to a device (its probe runs)",
		 [](engine &e, line_parser &p) { e.cmd_binding(p, &backend::bind); }},
		{"unbind", nullptr, "NODE", "detach the driver from a device (its remove runs)",
		 [](engine &e, line_parser &p) { e.cmd_binding(p, &backend::unbind); }},
		{"coproc", nullptr, "PROP ROLE FIELD=VALUE...",
		 "set fields of the coprocessor's entry for ROLE (0 or 1)",
		 [](engine &e, line_parser &p) { e.cmd_coproc(p); }},
		{"coproc", "fail", "PROP|all COUNT [ret=N]", fail_what.c_str(),
		 [](engine &e, line_parser &p) { e.cmd_coproc_fail(p); }},
		{"coproc", "calls", "[PROP]", "service calls made so far, failed ones included",
		 [](engine &e, line_parser &p) { e.cmd_coproc_calls(p); }},
		{"checker", "list", "", "devices whose list nodes the checker holds",
		 [](engine &e, line_parser &p) {
			 p.end();
			 std::string text;
			 for (const std::string &name : e.be_.checker_list())
				 text += (text.empty() ? "" : ",") + name;
			 e.result(text.empty() ? "(none)" : text);
		 }},
		{"checker", "register", "NODE", "call the node's registration call-back",
		 [](engine &e, line_parser &p) {
			 const std::string &node = e.node_arg(p);
			 p.end();
			 std::optional<register_result> r = e.be_.checker_register(node);
			 if (!r)
				 e.result("not enrolled");
			 else
				 e.result(std::to_string(r->ret) +
						  " slots=" + std::to_string(r->slots),
					  r->ret);
		 }},
		{"checker", nullptr, "OP NODE [ARG...]",
		 "call an operation of the node's registered table",
		 [](engine &e, line_parser &p) { e.cmd_checker_op(p); }},
		{"read", nullptr, "NODE FILE", "read a sysfs file of the device",
		 [](engine &e, line_parser &p) { e.cmd_read(p); }},
		{"write", nullptr, "NODE FILE TEXT",
		 "write TEXT: \"...\" (\\n \\t \\r \\0 \\\\ \\\" \\xHH) or a word",
		 [](engine &e, line_parser &p) { e.cmd_write(p); }},
		{"files", nullptr, "NODE", "the driver's files on the device, with their modes",
		 [](engine &e, line_parser &p) { e.cmd_files(p); }},
		{"logmask", nullptr, "MASK", "level mask of the driver's log tag (host only)",
		 [](engine &e, line_parser &p) {
			 const uint32_t mask = parse_u32(p.word("MASK"), "MASK");
			 p.end();
			 e.host_only(e.be_.logmask(mask), "logmask");
		 }},
		{"clock", nullptr, "", "milliseconds slept by the driver (host only)",
		 [](engine &e, line_parser &p) {
			 p.end();
			 std::optional<uint64_t> ms = e.be_.clock_ms();
			 if (!ms)
				 throw parse_error("host-only command: clock");
			 e.result(std::to_string(*ms));
		 }},
		{"fault", "kzalloc", "", "the next allocation fails (host only)",
		 [](engine &e, line_parser &p) {
			 p.end();
			 e.host_only(e.be_.fail_next_kzalloc(), "fault");
		 }},
		{"fault", "sysfs_create_group", "N",
		 "the next group creation fails with N (host only)",
		 [](engine &e, line_parser &p) {
			 const int32_t err = parse_s32(p.word("N"), "N");
			 p.end();
			 e.host_only(e.be_.fail_next_sysfs_create_group(err), "fault");
		 }},
	};
	return table;
}

// bind and unbind differ only in the backend method, passed as a member pointer. The call through
// it is still virtual and reaches the implementation's override.
void engine::cmd_binding(line_parser &p, int (backend::*call)(const std::string &node))
{
	const std::string &node = node_arg(p);
	p.end();
	const int ret = (be_.*call)(node);
	result(std::to_string(ret), ret);
}

void engine::cmd_node(line_parser &p)
{
	const std::string &name = p.word("NODE");
	std::string compatible;
	std::optional<uint32_t> role;
	try {
		compatible = p.word("COMPATIBLE");
		if (p.more())
			role = parse_u32(p.named("role"), "role=");
		p.end();
	} catch (const parse_error &) {
		// The lines that name the node point here.
		if (!nodes_.count(name))
			refused_[name] = location();
		throw;
	}
	if (nodes_.count(name))
		throw parse_error("node exists: " + name);
	if (!be_.add_node(name, compatible, role))
		throw backend_error("the system refused the new node " + name);
	nodes_.insert(name);
	result("0");
}

namespace {

// A PROP argument, or nullopt for "all".
std::optional<tolvane_glink_oem_property_id> prop_or_all(const std::string &name)
{
	if (name == "all")
		return std::nullopt;
	return properties()[property_index(name)].id;
}

} // namespace

void engine::cmd_coproc_fail(line_parser &p)
{
	auto id = prop_or_all(p.word("PROP"));
	uint32_t count = parse_u32(p.word("COUNT"), "COUNT");
	int32_t ret = BATTCT_GLINK_DEFAULT_FAILURE;
	if (p.more()) {
		ret = parse_s32(p.named("ret"), "ret=");
		if (!ret)
			throw parse_error("not a failure: ret=0 (0 means the record was written)");
	}
	p.end();
	be_.coproc_fail(id, count, ret);
	result("0");
}

void engine::cmd_coproc_calls(line_parser &p)
{
	// Stays empty when no property is given, so "coproc calls" and "coproc calls all" ask for the
	// same total.
	std::optional<tolvane_glink_oem_property_id> id;
	if (p.more())
		id = prop_or_all(p.word("PROP"));
	p.end();
	result(std::to_string(be_.coproc_calls(id)));
}

void engine::cmd_coproc(line_parser &p)
{
	std::size_t index = property_index(p.word("PROP"));
	const property &prop = properties()[index];
	const std::string &role = p.word("ROLE");
	if (role != "0" && role != "1")
		throw parse_error("bad role in ROLE: " + role + " (0 or 1)");
	// All edits go to a copy. If a later field on the line is wrong, the parse error leaves the
	// stored record as it was. Starting from the stored one keeps the other role's entry and the
	// fields this line does not name.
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
		// The reference is to static storage, not to a temporary, which is why counted may keep
		// its address after this iteration.
		const field &f = field_of(prop, w.substr(0, eq));
		const std::string arg = w.substr(0, eq + 1);
		const std::string value = w.substr(eq + 1);
		given.insert(f.name);
		if (f.kind == field::bytes) {
			std::vector<uint8_t> bytes = parse_hex(value, arg);
			if (f.exact ? bytes.size() != f.size : bytes.size() > f.size)
				throw parse_error(std::string(f.exact ? "needs " : "at most ") +
						  std::to_string(f.size) + " bytes (" +
						  std::to_string(bytes.size()) + " given) in " +
						  arg + ": " + value);
			// Clears the whole room first, so a shorter value leaves no tail of an earlier one:
			// uid=AABB followed by uid=CC gives CC and then zeros.
			std::memset(entry + f.offset, 0, f.size);
			// An empty field is valid: no bytes, and no source to copy from.
			std::copy(bytes.begin(), bytes.end(), entry + f.offset);
			if (f.count) {
				counted = &f;
				count = uint32_t(bytes.size());
			}
		} else {
			int32_t v = f.kind == field::s32 ? parse_s32(value, arg)
							 : int32_t(parse_u32(value, arg));
			std::memcpy(entry + f.offset, &v, sizeof(v));
		}
	}
	// Decided after the loop so that the order of fields does not matter: "uid=AABB len=5" and
	// "len=5 uid=AABB" both store 5, while "uid=AABB" alone stores 2.
	if (counted && !given.count(counted->count))
		std::memcpy(entry + field_of(prop, counted->count).offset, &count, sizeof(count));
	records_[index] = record;
	be_.coproc_set_record(prop.id, record);
	result("0");
}

void engine::cmd_checker_op(line_parser &p)
{
	const std::string &what = p.word("OP");
	const auto *found = std::find(std::begin(kOpNames), std::end(kOpNames), what);
	if (found == std::end(kOpNames))
		throw parse_error("unknown checker operation: " + what);
	// The position in kOpNames is the operation's value. The other members keep their defaults,
	// which is what operations without further arguments pass on.
	op_call call{op(found - std::begin(kOpNames))};
	const std::string &node = node_arg(p);
	switch (call.op) {
	case op::prepare:
		call.arg = parse_named(p.word(res_type_usage()), kResTypes, "resource type",
				       res_type_usage());
		break;
	case op::set_batt_safe_info:
		call.arg = parse_named(p.word("SELECTOR"), kSelectors, "selector", "SELECTOR");
		call.value = parse_s32(p.word("VALUE"), "VALUE");
		break;
	case op::get_batt_safe_info:
		call.arg = parse_named(p.word("SELECTOR"), kSelectors, "selector", "SELECTOR");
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
	// Keeps a null pointer apart from an empty buffer: the first prints "data=null", the second
	// "data=" with nothing after it.
	std::string bytes = " len=" + std::to_string(r->len) + " data=" +
			    (r->data_null ? "null" : hex_upper(r->data.data(), r->data.size()));
	switch (call.op) {
	case op::get_ic_type:
		// The IC's type, not a result.
		result(text);
		return;
	case op::get_ic_uuid:
	case op::get_batt_type:
	case op::get_batt_sn:
		// The output of these getters is shown only on success; after a failure the result is the
		// number alone.
		if (r->ret == 0)
			text += bytes;
		break;
	case op::prepare:
		// Shown whatever ret is, unlike the getters above, so a failed prepare also reveals what
		// it left in the batt_res.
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
	result(text, r->ret);
}

namespace {

// A FILE argument: one of the driver's files.
const std::string &file_arg(const std::string &name)
{
	const auto &files = file_names();
	if (std::find(files.begin(), files.end(), name) == files.end())
		throw parse_error("unknown file: " + name + " (" + join(files, ", ", " or ") + ")");
	return name;
}

} // namespace

void engine::cmd_read(line_parser &p)
{
	const std::string &node = node_arg(p);
	const std::string &file = file_arg(p.word("FILE"));
	p.end();
	read_result r = be_.read(node, file);
	if (r.ret < 0)
		result(std::to_string(r.ret), r.ret);
	else
		result(std::to_string(r.ret) + " \"" + page_escape(r.page.substr(0, r.ret)) + "\"");
}

void engine::cmd_write(line_parser &p)
{
	const std::string &node = node_arg(p);
	const std::string &file = file_arg(p.word("FILE"));
	// Unescaped into its own string before the backend is called, so a bad escape writes nothing.
	// An empty quoted text is passed on as a write of no bytes.
	std::string bytes = p.text("TEXT");
	p.end();
	const int64_t ret = be_.write(node, file, bytes);
	result(std::to_string(ret), ret);
}

void engine::cmd_files(line_parser &p)
{
	const std::string &node = node_arg(p);
	p.end();
	std::string text;
	for (const file_entry &f : be_.files(node)) {
		// A 16-bit mode has at most six octal digits, which fit with the terminator. Shorter ones
		// are padded to four: read-only for all prints as 0444.
		char mode[8];
		std::snprintf(mode, sizeof(mode), "%04o", unsigned(f.mode));
		text += (text.empty() ? "" : " ") + f.name + ":" + mode;
	}
	result(text.empty() ? "(none)" : text);
}

std::string page_escape(const std::string &bytes)
{
	std::string text;
	// The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
	// print as more than two hex digits.
	for (unsigned char c : bytes) {
		if (c == '"' || c == '\\') {
			text += '\\';
			text += char(c);
		} else if (c == '\n') {
			text += "\\n";
		} else if (c >= 0x20 && c < 0x7f) {
			text += char(c);
		} else {
			// Each form written here is one that unescape reads, so a page printed by read can be
			// given to write as quoted text and yields the same bytes. A tab, for example, becomes
			// \x09.
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", c);
			text += hex;
		}
	}
	return text;
}

std::string line_escape(const std::string &line)
{
	std::string text;
	for (unsigned char c : line) {
		// Lighter than page_escape: tabs, quotes, backslashes and bytes from 0x80 up pass
		// unchanged, so UTF-8 text stays readable. The output cannot be reversed, since an escaped
		// byte looks the same as a typed \x1b.
		if ((c < 0x20 && c != '\t') || c == 0x7f) {
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", c);
			text += hex;
		} else {
			text += char(c);
		}
	}
	return text;
}

std::string errno_name(int64_t err)
{
	const char *name = err < 0 && err > -4096 ? strerrorname_np(int(-err)) : nullptr;
	return name ? name : "";
}

std::string error_text(int64_t err)
{
	const std::string name = errno_name(err);
	return std::to_string(err) + (name.empty() ? "" : " " + name);
}

std::string property_name(enum tolvane_glink_oem_property_id id)
{
	for (const property &prop : properties())
		if (prop.id == id)
			return prop.name;
	return std::to_string(unsigned(id));
}

std::string describe_record(enum tolvane_glink_oem_property_id id,
			    const std::vector<uint8_t> &record)
{
	for (const property &prop : properties()) {
		if (prop.id != id)
			continue;
		// The fields are read at fixed offsets, so a record of any other size must not reach the
		// loop below. It gets the same byte-count text as an unknown property.
		if (record.size() != BATT_CT_ROLE_NUM * prop.entry_size)
			break;
		std::string text;
		for (int role = 0; role < BATT_CT_ROLE_NUM; role++) {
			const uint8_t *entry = record.data() + role * prop.entry_size;
			// Gives text such as "role 0 status=0 type=1; role 1 status=0 type=2", with the names
			// and value forms that a coproc line takes.
			text += (role ? "; role " : "role ") + std::to_string(role) +
				" status=" + field_value(kStatus, entry);
			for (const field &f : prop.fields)
				text += " " + std::string(f.name) + "=" + field_value(f, entry);
		}
		return text;
	}
	return std::to_string(record.size()) + " bytes";
}

namespace {

// Rows of two columns, the first padded to the widest.
void columns(std::ostream &out, const std::vector<std::pair<std::string, std::string>> &rows)
{
	std::size_t width = 0;
	for (const auto &[left, right] : rows)
		width = std::max(width, left.size());
	for (const auto &[left, right] : rows) {
		out << "  " << left;
		if (!right.empty())
			out << std::string(width + 2 - left.size(), ' ') << right;
		out << '\n';
	}
}

} // namespace

std::string command_help()
{
	std::ostringstream out;
	std::vector<std::pair<std::string, std::string>> rows;
	for (const engine::command &c : engine::commands()) {
		std::string usage = c.name;
		for (const char *word : {c.sub, c.args})
			if (word && *word)
				usage += std::string(" ") + word;
		rows.emplace_back(usage, c.what);
	}
	out << "commands (one per line; # starts a comment):\n";
	columns(out, rows);

	rows.clear();
	for (const property &prop : properties()) {
		std::string fields;
		for (const field &f : prop.fields)
			fields += (fields.empty() ? "" : " ") + field_usage(f);
		rows.emplace_back(prop.name, fields);
	}
	out << "coproc PROP and its fields, besides the status=N of every property (N: a signed\n"
	       "32-bit number, U32: an unsigned one; decimal, or hexadecimal after 0x):\n";
	columns(out, rows);

	out << "checker OP and its arguments:\n";
	for (std::size_t i = 0; i < SH_BATTCT_CHECKER_OP_NUM; i++) {
		// The cast relies on the enumerators counting up from 0 in list order, the same rule that
		// makes kOpNames[i] the matching name.
		const std::string args = op_usage(op(i));
		out << "  " << kOpNames[i] << " NODE" << (args.empty() ? "" : " " + args) << '\n';
	}
	std::vector<std::string> selectors = names_of(kSelectors);
	selectors.push_back("N");
	out << "  SELECTOR: " << join(selectors, ", ", " or ") << '\n';
	out << "read and write FILE: " << join(file_names(), ", ", " or ") << "\n";

	// As the driver's codec packs it: hex digits in 4 bits, the rest in 8.
	out << "the serial number, sn=HEX: its 16 characters packed into 12 bytes, in order:\n"
	       "  characters 1-7    one byte each, as they are   0123456  -> 30 31 32 33 34 35 36\n"
	       "  characters 8-10   one hex digit each, 4 bits   789      -> 78 9.\n"
	       "  character 11      one byte, across two bytes   A (41)   -> .4 1.\n"
	       "  characters 12-16  one hex digit each, 4 bits   BCDEF    -> .B CD EF\n"
	       "  so sn=3031323334353678941BCDEF reads back as 0123456789ABCDEF; a hex\n"
	       "  digit reads back in upper case. `write NODE sn TEXT` logs the bytes\n"
	       "  that any text packs into (its last w_sn_bin line).\n";
	return out.str();
}

} // namespace scenario
