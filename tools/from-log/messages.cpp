// SPDX-License-Identifier: GPL-2.0
#include "messages.h"

#include <charconv>
#include <cstdio>

#include "battct/battct_core.h"
#include "outside/pavex_log.h"

namespace from_log {

namespace {

// A format as pieces: literal text and conversions.
struct piece {
	// The order matters: line_of uses the kind as an index into its conversions table.
	enum kind { fixed, name, text, number, unsigned_number, hex, character } kind;
	std::string literal;
	bool role = false; // the number of "role=%d"
	std::size_t slot = 0;
};

struct format {
	msg id;
	int level;
	std::vector<piece> pieces;
	std::size_t slots = 0;
};

format compile(msg id, int level, const char *text)
{
	format f{id, level, {}};
	std::string literal;
	for (const char *c = text; *c; c++) {
		if (*c != '%') {
			if (*c != '\n')
				literal += *c;
			continue;
		}
		if (!literal.empty())
			f.pieces.push_back({piece::fixed, literal});
		piece p{piece::fixed, {}};
		switch (*++c) {
		case 's':
			// Only a %s that is the format's first conversion is the name; later ones are free
			// text.
			p.kind = f.slots ? piece::text : piece::name;
			break;
		case 'd':
			p.kind = piece::number;
			// Here literal still holds the text since the last conversion, so this must run before
			// it is cleared below.
			p.role = literal.size() >= 5 &&
				 literal.compare(literal.size() - 5, 5, "role=") == 0;
			break;
		case 'u':
			p.kind = piece::unsigned_number;
			break;
		case 'x':
			p.kind = piece::hex;
			break;
		case 'c':
			p.kind = piece::character;
			break;
		}
		literal.clear();
		p.slot = f.slots++;
		f.pieces.push_back(p);
	}
	if (!literal.empty())
		f.pieces.push_back({piece::fixed, literal});
	return f;
}

// The table and the msg enum expand the same list, so an id is also its format's index, which
// format_of relies on.
const std::vector<format> &formats()
{
	static const std::vector<format> table = {
#define FROM_LOG_FORMAT(level, id, format) compile(msg::id, LOG_LEVEL_##level, format),
		SH_BATTCT_MESSAGES(FROM_LOG_FORMAT)
#undef FROM_LOG_FORMAT
	};
	return table;
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
	return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Matches a text against a format's pieces, with backtracking where a
// conversion's end is not plain (a name, a text).
struct matcher {
	const format &f;
	const std::string &text;
	bool allow_cut;
	std::vector<std::string> values;
	std::optional<std::size_t> cut_slot; // the text that the end of the line cut

	matcher(const format &f, const std::string &text, bool allow_cut)
		: f(f), text(text), allow_cut(allow_cut), values(f.slots)
	{
	}

	// Called last in each chain, once the rest of the line has matched, so abandoned attempts
	// leave no values behind. It returns true so that it can end an && chain.
	bool set(const piece &p, std::size_t pos, std::size_t end)
	{
		values[p.slot] = text.substr(pos, end - pos);
		return true;
	}

	bool match(std::size_t i, std::size_t pos)
	{
		if (i == f.pieces.size())
			return pos == text.size();
		const piece &p = f.pieces[i];
		std::size_t end = pos;
		switch (p.kind) {
		case piece::fixed:
			return text.compare(pos, p.literal.size(), p.literal) == 0 &&
			       match(i + 1, pos + p.literal.size());
		case piece::name:
			// Takes everything up to a space, then gives back characters until the rest fits: with
			// "%s: x" and "foo: x", "foo:" fails and "foo" matches. A name is at least one
			// character.
			while (end < text.size() && text[end] != ' ')
				end++;
			for (; end > pos; end--)
				if (match(i + 1, end))
					return set(p, pos, end);
			return false;
		case piece::text:
			// Tries the longest text first, so with "%s]" the line "a] b]" gives "a] b". The text
			// may be empty.
			for (end = text.size();; end--) {
				if (match(i + 1, end))
					return set(p, pos, end);
				if (end == pos)
					break;
			}
			if (!allow_cut)
				return false;
			// No end lets the rest match, so this text takes all that remains and the later slots
			// stay empty.
			cut_slot = p.slot;
			return set(p, pos, text.size());
		case piece::number:
			if (end < text.size() && text[end] == '-')
				end++;
			[[fallthrough]];
		case piece::unsigned_number:
			while (end < text.size() && is_digit(text[end]))
				end++;
			// Digits are taken greedily with no second try, and the check of the last character
			// refuses a lone "-".
			return end > pos && is_digit(text[end - 1]) && match(i + 1, end) &&
			       set(p, pos, end);
		case piece::hex:
			while (end < text.size() && is_hex(text[end]))
				end++;
			return end > pos && match(i + 1, end) && set(p, pos, end);
		case piece::character:
			return pos < text.size() && match(i + 1, pos + 1) && set(p, pos, pos + 1);
		}
		return false;
	}
};

// A byte dump: SH_DUMP_HEAD, then SH_DUMP_BYTE for each of its count bytes.
bool parse_dump(message &m)
{
	static const format head = compile(msg::DUMP, LOG_LEVEL_INFO, SH_DUMP_HEAD);
	std::size_t colon = m.text.find(':');
	if (m.level != LOG_LEVEL_INFO || colon == std::string::npos)
		return false;
	const std::string text = m.text.substr(0, colon + 1);
	matcher mt(head, text, false);
	if (!mt.match(0, 0))
		return false;
	char one[8];
	// Printing one byte measures its width, so the parser follows SH_DUMP_BYTE; the code below
	// takes the last two characters as the digits.
	const std::size_t width = std::snprintf(one, sizeof(one), SH_DUMP_BYTE, 0U);
	const std::string bytes = m.text.substr(colon + 1);
	// At most four digits keeps stoul in range, and the length must agree with the count: 16 bytes
	// printed three characters wide need 48.
	if (mt.values[1].size() > 4 || bytes.size() != std::stoul(mt.values[1]) * width)
		return false;
	std::string hex;
	for (std::size_t i = 0; i < bytes.size(); i += width) {
		unsigned value;
		if (std::sscanf(bytes.c_str() + i + width - 2, "%2x", &value) != 1)
			return false;
		// Printing the value again catches what sscanf lets through, such as other letter case or
		// separators.
		std::snprintf(one, sizeof(one), SH_DUMP_BYTE, value);
		if (bytes.compare(i, width, one) != 0)
			return false;
		hex += bytes.substr(i + width - 2, 2);
	}
	m.id = msg::DUMP;
	m.name = mt.values[0];
	m.args = {mt.values[1], hex};
	return true;
}

// "role=%d" as the driver prints it: a signed 32-bit number.
std::optional<int32_t> role_value(const std::string &text)
{
	int32_t role;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), role);
	// A number outside 32 bits, such as 2147483648, gives no role, though the line itself still
	// matches.
	if (error != std::errc() || end != text.data() + text.size())
		return std::nullopt;
	return role;
}

bool parse_format(message &m, bool allow_cut)
{
	// The first format that matches wins, so the list's order decides for a text that fits
	// several.
	for (const format &f : formats()) {
		if (f.level != m.level || f.id == msg::DUMP)
			continue;
		matcher mt(f, m.text, allow_cut);
		if (!mt.match(0, 0))
			continue;
		m.id = f.id;
		m.cut = mt.cut_slot.has_value();
		for (const piece &p : f.pieces) {
			if (p.kind == piece::fixed)
				continue;
			// Slots after the cut hold nothing and are not added, so args of a cut message can be
			// shorter than its format suggests.
			if (m.cut && p.slot > *mt.cut_slot)
				break;
			const std::string &value = mt.values[p.slot];
			if (p.kind == piece::name)
				m.name = value;
			else if (p.role)
				m.role = role_value(value);
			else
				m.args.push_back(value);
		}
		return true;
	}
	return false;
}

// How well a text explains a line of the driver's.
enum class fit { none, cut, whole };

fit fit_of(const message &m)
{
	return m.id == msg::unknown ? fit::none : m.cut ? fit::cut : fit::whole;
}

message parse_text(const log_record &record, const std::string &text)
{
	message m;
	m.line = record.line;
	m.level = record.level;
	m.text = text;
	// Every format is tried whole before a cut is allowed; otherwise a format with free text could
	// claim a line that a later one gives in full.
	if (!parse_dump(m) && !parse_format(m, false))
		parse_format(m, true);
	return m;
}

// The id must not be msg::unknown, which has no entry in the table.
const format &format_of(msg id)
{
	return formats()[std::size_t(id)];
}

} // namespace

int level_of(msg id)
{
	return id == msg::unknown ? 0 : format_of(id).level;
}

message parse_message(const log_record &record)
{
	std::string text = record.text;
	std::vector<message> readings{parse_text(record, text)};
	// Counts the further lines joined and is also the index of the best reading, as readings[n]
	// holds the record with its first n further lines.
	std::size_t joined = 0;
	for (const maybe_further &line : record.maybe) {
		text += '\n' + line.text;
		readings.push_back(parse_text(record, text));
		const fit now = fit_of(readings.back()), best = fit_of(readings[joined]);
		// On a tie only an empty line directly after the best reading joins: with joined at 0,
		// that is the second reading, when the size is 2.
		if (now > best ||
		    (now == best && line.text.empty() && joined + 2 == readings.size()))
			joined = readings.size() - 1;
	}
	message best = std::move(readings[joined]);
	bool other = false;
	// A note is needed only if some other reading matched a format too.
	for (std::size_t n = 0; n < readings.size(); n++)
		other |= n != joined && fit_of(readings[n]) != fit::none;
	if (!other)
		return best;
	const auto line = [&](std::size_t n) { return std::to_string(record.maybe[n].line); };
	if (joined)
		best.reading = "Lines " + std::to_string(record.line) + " to " + line(joined - 1) +
			       " of the log are read as one record of the driver's" +
			       (joined < record.maybe.size()
					? " (line " + line(joined) + " as a line of its own)"
					: "");
	else
		best.reading = "Line " + line(0) +
			       " of the log is read as a line of its own, not as a further line of "
			       "the driver's record above it";
	best.reading += ": the form of the log does not tell, and the driver's line matches "
			"best so.";
	return best;
}

std::string line_of(msg id, const std::string &name, std::optional<int32_t> role)
{
	static const char *const conversions[] = {"", "%s", "%s", "%d", "%u", "%x", "%c"};
	std::string text;
	for (const piece &p : format_of(id).pieces) {
		// Without a role, "role=%d" keeps its conversion as written.
		if (p.kind == piece::fixed)
			text += p.literal;
		else if (p.kind == piece::name)
			text += name;
		else if (p.role && role)
			text += std::to_string(*role);
		else
			text += conversions[p.kind];
	}
	return text;
}

} // namespace from_log
