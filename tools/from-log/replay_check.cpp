// SPDX-License-Identifier: GPL-2.0
#include "replay_check.h"

#include <algorithm>
#include <sstream>

#include "writer.h"

namespace from_log {

namespace {

// Marks the lines of a and of b that a longest sequence common to both
// holds.
void common_lines(const std::vector<std::string> &a, const std::vector<std::string> &b,
		  std::vector<bool> *in_a, std::vector<bool> *in_b)
{
	const std::size_t n = a.size(), m = b.size();
	// longest[i][j] is the length of the longest sequence common to a from i on and b from j on.
	// The extra row and column stay 0 as the base, and filling from the ends lets the walk below
	// go forward.
	std::vector<std::vector<unsigned>> longest(n + 1, std::vector<unsigned>(m + 1));
	for (std::size_t i = n; i-- > 0;)
		for (std::size_t j = m; j-- > 0;)
			longest[i][j] = a[i] == b[j]
						? longest[i + 1][j + 1] + 1
						: std::max(longest[i + 1][j], longest[i][j + 1]);
	in_a->assign(n, false);
	in_b->assign(m, false);
	// With a = {x, y} and b = {y}, longest[1][0] is 1 and longest[0][1] is 0, so x is passed over
	// unmarked and y is marked in both.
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

// A line of the replay as a message of the driver's.
message replayed(const std::string &line)
{
	std::istringstream in(line);
	const log_reading r = read_log(in);
	return r.records.empty() ? message{} : parse_message(r.records[0]);
}

struct block {
	// Kept whole with their "<L>" header, since they are compared with the text of as_logged.
	std::vector<std::string> lines;
	std::string malformed;
};

// The driver lines and the malformed report of each command of the replay.
std::vector<block> blocks_of(const std::string &output)
{
	std::vector<block> blocks;
	std::istringstream in(output);
	for (std::string line; std::getline(in, line);) {
		// Lines before the first command belong to no block and are dropped, as are "= " results.
		if (line.rfind("$ ", 0) == 0)
			blocks.emplace_back();
		else if (!blocks.empty() && line.rfind("<", 0) == 0)
			blocks.back().lines.push_back(line);
		else if (!blocks.empty() && line.rfind("! ", 0) == 0)
			blocks.back().malformed = line.substr(2);
	}
	return blocks;
}

} // namespace

void check_replay(plan &p, const std::vector<message> &log, const replay &play)
{
	const std::vector<block> blocks = blocks_of(play(write_script(p)));
	std::size_t b = 0;
	for (item &i : p.items) {
		// An item without a verb only carries comments or quotes. It must not use up a block, or
		// each later command would be held against the wrong one.
		if (i.verb.empty())
			continue;
		// If the output ends early, the remaining commands get an empty block, and their log lines
		// count as not reconstructable.
		const block got = b < blocks.size() ? blocks[b++] : block{};
		std::vector<std::string> expected;
		for (std::size_t line : i.explains)
			expected.push_back(as_logged(log[line]));
		if (got.lines == expected && got.malformed.empty())
			continue;
		std::vector<std::pair<std::string, std::string>> quotes;
		unsigned surprises = 0;
		if (!got.malformed.empty()) {
			i.comments.push_back("The replay takes this command as malformed: " +
					     got.malformed);
			p.replay_additions++;
		}
		std::vector<bool> kept, shared;
		common_lines(expected, got.lines, &kept, &shared);
		for (std::size_t k = 0; k < expected.size(); k++)
			if (!kept[k]) {
				p.not_reconstructable++;
				surprises++;
				quotes.push_back({"Line " +
							  std::to_string(log[i.explains[k]].line) +
							  " of the log, not reconstructable:",
						  expected[k]});
			}
		// A copy, because each entry excuses one replayed line and is then erased: with one entry
		// and two such lines, the second counts as an addition.
		std::vector<lacking> lacks = i.lacks;
		for (std::size_t k = 0; k < got.lines.size(); k++) {
			if (shared[k])
				continue;
			const message m = replayed(got.lines[k]);
			auto lacked =
				std::find_if(lacks.begin(), lacks.end(), [&](const lacking &l) {
					// The arguments are not compared, as the log has no line to take them from.
					return l.name == m.name &&
					       std::find(l.ids.begin(), l.ids.end(), m.id) !=
						       l.ids.end();
				});
			if (lacked != lacks.end()) {
				lacks.erase(lacked);
				quotes.push_back(
					{"A line that the log lacks, as the replay logs it:",
					 got.lines[k]});
				continue;
			}
			p.replay_additions++;
			surprises++;
			quotes.push_back({"A line the replay adds:", got.lines[k]});
		}
		// Excused lines and a malformed report do not count here, so alone they bring no such
		// heading.
		if (surprises)
			i.comments.push_back("The replay of this command logs other lines than the "
					     "log holds here:");
		i.quotes.insert(i.quotes.end(), quotes.begin(), quotes.end());
	}
}

} // namespace from_log
