// SPDX-License-Identifier: GPL-2.0
#include "records.h"

#include <charconv>
#include <cstdio>
#include <istream>
#include <set>

#include "battct/battct_core.h"
#include "battct/battct_messages.h"
#include "outside/pavex_log.h"

namespace from_log {

std::string tag_prefix(const char *format)
{
	char text[32];
	std::snprintf(text, sizeof(text), format, SH_BATTCT_LOG_TAG);
	return text;
}

std::string unescape(const std::string &text)
{
	std::string bytes;
	for (std::size_t i = 0; i < text.size(); i++) {
		unsigned value = 0;
		const char *hex = text.data() + i + 2;
		if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size() &&
		    std::from_chars(hex, hex + 2, value, 16).ptr == hex + 2) {
			bytes += char(value);
			i += 3;
		} else {
			bytes += text[i];
		}
	}
	return bytes;
}

namespace {

// printk keeps at most this much of a record's text: no record's further
// lines go on past it.
constexpr std::size_t kRecordMax = 1024;

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// Whether text, from at, is digits up to one of the ends.
bool digits_until(const std::string &text, std::size_t at, const char *ends)
{
	std::size_t end = at;
	while (end < text.size() && is_digit(text[end]))
		end++;
	return end > at && end < text.size() &&
	       std::string(ends).find(text[end]) != std::string::npos;
}

// How a record's further lines follow it, by the header of its first line.
enum class form {
	escaped,  // "<L>" alone (battct-sim's form) or /dev/kmsg: a record is one line
	indented, // journalctl: indented by the header's width
	printed,  // dmesg and the kernel's own: indented, or the header again, or bare
	bare,     // no header (dmesg -t, journalctl -o cat): further lines look like any line
};

form form_of(const std::string &header)
{
	if (header.empty())
		return form::bare;
	// "<6>", and /dev/kmsg's "6,1234,5678901,-;".
	if ((header[0] == '<' && digits_until(header, 1, ">") && header.back() == '>' &&
	     header.find('>') + 1 == header.size()) ||
	    (digits_until(header, 0, ",") && header.back() == ';'))
		return form::escaped;
	const std::string journal = " kernel: ";
	if (header.size() > journal.size() &&
	    header.compare(header.size() - journal.size(), journal.size(), journal) == 0)
		return form::indented;
	return form::printed;
}

// dmesg -x's "kern  :info  : ": a facility and a level, each padded.
bool opens_with_decoding(const std::string &line)
{
	std::size_t at = 0;
	for (int field = 0; field < 2; field++) {
		const std::size_t word = at;
		while (at < line.size() && line[at] >= 'a' && line[at] <= 'z')
			at++;
		if (at == word)
			return false;
		while (at < line.size() && line[at] == ' ')
			at++;
		if (at == line.size() || line[at++] != ':')
			return false;
	}
	return at < line.size() && line[at] == ' ';
}

// Whether a line opens with a header of some form: a bracket or a level,
// dmesg -x's facility and level, an ISO time, a journal's date.
bool opens_with_header(const std::string &line)
{
	if (line.empty())
		return false;
	if (line[0] == '[' || line[0] == '<' || opens_with_decoding(line))
		return true;
	if (line.size() > 10 && digits_until(line, 0, "-") && line[4] == '-' && line[10] == 'T')
		return true;
	static const char *const months[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
					     "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
	for (const char *month : months)
		if (line.compare(0, 4, month) == 0 && line.size() > 15 && line[9] == ':')
			return true;
	return false;
}

struct read_record {
	log_record record;
	bool in_transcript;
	std::size_t header;    // its width
	bool indented = false; // it has further lines indented under it
};

// How the lines after a record may continue it.
class further_lines {
public:
	void open(const read_record &r, const std::string &header)
	{
		open_ = true;
		header_ = header;
		form_ = form_of(header);
		length_ = r.record.text.size();
	}

	void close() { open_ = false; }

	// Adds the line to the record if it may continue it; else the record
	// is closed, and the line is one of its own.
	void take(read_record &r, unsigned number, const std::string &line)
	{
		if (!open_ || form_ == form::escaped)
			return close();
		const std::size_t width = header_.size();
		const bool indented =
			width && line.size() >= width && line.find_first_not_of(' ') >= width;
		if (indented)
			add(r, number, line.substr(width), r.record.maybe.empty());
		else if (form_ == form::printed && line.compare(0, width, header_) == 0)
			add(r, number, line.substr(width), false);
		else if (form_ != form::indented && !opens_with_header(line))
			add(r, number, line, false);
		else
			close();
	}

private:
	void add(read_record &r, unsigned number, const std::string &text, bool sure)
	{
		const std::string bytes = unescape(text);
		length_ += 1 + bytes.size();
		if (length_ > kRecordMax) {
			close();
		} else if (sure) {
			r.record.text += '\n' + bytes;
			r.indented = true;
		} else {
			r.record.maybe.push_back({number, bytes});
		}
	}

	bool open_ = false;
	std::string header_;
	form form_ = form::escaped;
	std::size_t length_ = 0;
};

} // namespace

log_reading read_log(std::istream &in)
{
	const std::string tags[] = {tag_prefix(SH_ERR_PREFIX), tag_prefix(SH_INFO_PREFIX)};
	const int levels[] = {LOG_LEVEL_ERR, LOG_LEVEL_INFO};
	std::vector<read_record> read;
	bool in_transcript = false;
	further_lines further;
	std::string line;
	for (unsigned number = 1; std::getline(in, line); number++) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.rfind("$ ", 0) == 0) {
			in_transcript = true;
			further.close();
			continue;
		}
		if (in_transcript && (line.rfind("= ", 0) == 0 || line.rfind("! ", 0) == 0)) {
			in_transcript = false;
			further.close();
			continue;
		}
		std::size_t at = std::string::npos;
		int kind = 0;
		for (int k = 0; k < 2; k++) {
			std::size_t pos = line.find(tags[k]);
			if (pos < at) {
				at = pos;
				kind = k;
			}
		}
		if (at == std::string::npos) {
			if (!read.empty())
				further.take(read.back(), number, line);
			continue;
		}
		read.push_back(
			{{number, levels[kind], unescape(line.substr(at + tags[kind].size())), {}},
			 in_transcript,
			 at});
		further.open(read.back(), line.substr(0, at));
	}

	// A log that indents a record's further lines under a header of its
	// width prints no other further lines under such headers.
	std::set<std::size_t> indenting;
	for (const read_record &r : read)
		if (r.indented)
			indenting.insert(r.header);
	bool kernel_copy = false;
	for (read_record &r : read) {
		kernel_copy |= !r.in_transcript;
		if (indenting.count(r.header))
			r.record.maybe.clear();
	}
	log_reading reading;
	for (read_record &r : read) {
		if (kernel_copy && r.in_transcript)
			reading.transcript_copies++;
		else
			reading.records.push_back(std::move(r.record));
	}
	return reading;
}

} // namespace from_log
