// SPDX-License-Identifier: GPL-2.0
#include "log_reader.h"

#include <charconv>
#include <cstdio>
#include <istream>

#include "battct/battct_core.h"
#include "battct/battct_messages.h"

namespace from_log {

// Picks the driver's records out of a log by searching each line for a tag prefix, wherever it
// stands. What precedes the tag is remembered, because the next lines count as continuations only
// when measured against it. Reading goes in two passes: the first collects records and marks those
// inside a transcript, the second drops the marked ones if any record lies outside.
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
		// Both digits must parse, or the backslash stays as text. For "\x41" the byte 0x41 is
		// added and i moves on by 3, the loop adding the fourth step.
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

bool has_timestamp(const std::string &prefix)
{
	std::size_t open = prefix.find('[');
	return open != std::string::npos && prefix.find(']', open) != std::string::npos;
}

// The rest of a line that continues a record printed with prefix, or
// false when the line is one of its own.
bool continuation(const std::string &line, const std::string &prefix, std::string *rest)
{
	if (prefix.empty())
		return false;
	if (has_timestamp(prefix) && line.compare(0, prefix.size(), prefix) == 0) {
		*rest = line.substr(prefix.size());
		return true;
	}
	// The first character that is not a space must stand exactly at the prefix's width; deeper
	// indentation does not continue the record.
	if (line.size() > prefix.size() && line.find_first_not_of(' ') == prefix.size()) {
		*rest = line.substr(prefix.size());
		return true;
	}
	return false;
}

struct read_record {
	log_record record;
	bool in_transcript;
};

} // namespace

log_reading read_log(std::istream &in)
{
	const std::string tags[] = {tag_prefix(SH_ERR_PREFIX), tag_prefix(SH_INFO_PREFIX)};
	// Shares its index with tags.
	const int levels[] = {LOG_LEVEL_ERR, LOG_LEVEL_INFO};
	std::vector<read_record> read;
	bool in_transcript = false;
	bool continuable = false; // the line above is a driver line or continues one
	std::string prefix;       // that driver line's
	std::string line;
	for (unsigned number = 1; std::getline(in, line); number++) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.rfind("$ ", 0) == 0) {
			in_transcript = true;
			continuable = false;
			continue;
		}
		if (in_transcript && (line.rfind("= ", 0) == 0 || line.rfind("! ", 0) == 0)) {
			in_transcript = false;
			continuable = false;
			continue;
		}
		std::size_t at = std::string::npos;
		int kind = 0;
		for (int k = 0; k < 2; k++) {
			std::size_t pos = line.find(tags[k]);
			// The leftmost tag wins, so a tag quoted inside a message does not split it. A missing
			// tag gives npos, the largest value, which is never below at.
			if (pos < at) {
				at = pos;
				kind = k;
			}
		}
		if (at != std::string::npos) {
			prefix = line.substr(0, at);
			read.push_back({{number, levels[kind],
					 unescape(line.substr(at + tags[kind].size()))},
					in_transcript});
			continuable = true;
			continue;
		}
		std::string rest;
		if (continuable && continuation(line, prefix, &rest))
			read.back().record.text += '\n' + unescape(rest);
		else
			continuable = false;
	}

	// This needs the whole log, since the kernel's copy may come after the transcript.
	bool kernel_copy = false;
	for (const read_record &r : read)
		kernel_copy |= !r.in_transcript;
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
