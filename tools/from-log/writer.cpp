// SPDX-License-Identifier: GPL-2.0
#include "writer.h"

#include "battct/battct_core.h"
#include "battct/battct_messages.h"
#include "battct/battct_os.h"
#include "host.h"
#include "outside/pavex_log.h"
#include "outside/tolvane_oem_glink.h"

namespace from_log {

namespace {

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

// Each node's name: sh0 for the first of role 0, sh1 for the first of
// role 1, then sh2, sh3...
std::vector<std::string> node_names(const plan &p)
{
	std::vector<std::string> names;
	bool named[BATT_CT_ROLE_NUM] = {};
	unsigned next = BATT_CT_ROLE_NUM;
	for (const std::optional<int32_t> &role : p.roles) {
		if (role && *role >= 0 && *role < BATT_CT_ROLE_NUM && !named[*role]) {
			named[*role] = true;
			names.push_back("sh" + std::to_string(*role));
		} else {
			names.push_back("sh" + std::to_string(next++));
		}
	}
	return names;
}

} // namespace

std::string write_script(const plan &p)
{
	const std::vector<std::string> names = node_names(p);
	static const char *const compatibles[] = {
#define FROM_LOG_COMPATIBLE(c) c,
		SH_BATTCT_COMPATIBLES(FROM_LOG_COMPATIBLE)
#undef FROM_LOG_COMPATIBLE
	};

	std::string out = comment("Made by battct-sim --from-log from a kernel log that holds " +
				  std::to_string(p.lines) +
				  " lines of the driver; replay it with battct-sim.");
	if (p.transcript_copies)
		out += comment("The log also holds a scenario transcript: its " +
			       std::to_string(p.transcript_copies) +
			       " copies of the driver's lines are left out.");
	out += "#\n" +
	       comment("The log names no device-tree node: the board has one node per device "
		       "that probed, named as the demo board names them (sh0 for role 0, sh1 "
		       "for role 1, then sh2, sh3...), each with the compatible string that the "
		       "demo board gives its role (which one matched is not logged and makes no "
		       "difference).") +
	       comment("Not in a kernel log, and so not here: what each command returned, "
		       "attempts that a later attempt made good, and whatever logs no line (the "
		       "checker's calls served from the cache, for one).");
	if (const unsigned guesses = p.guesses())
		out += comment(std::to_string(guesses) +
			       (guesses == 1 ? " line stands" : " lines stand") +
			       " for what the log does not show, each under a comment that begins "
			       "\"guessed:\" and says what else would explain the log's lines.");
	if (p.not_understood || p.not_reconstructable || p.replay_additions)
		out += comment("Listed as comments below: " + std::to_string(p.not_understood) +
			       " lines that match no line of the driver's, " +
			       std::to_string(p.not_reconstructable) +
			       " that no command of a script makes the driver log there, " +
			       std::to_string(p.replay_additions) +
			       " that the replay logs and the log does not hold.");
	for (const item &i : p.items) {
		if (!i.guessed.empty())
			out += comment("guessed: " + i.guessed);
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
			const std::optional<int32_t> role = p.roles[*i.node];
			const uint32_t shown = uint32_t(role.value_or(0));
			out += std::string(" ") + compatibles[shown == 1] +
			       " role=" + std::to_string(shown);
			if (!role)
				out += "  # its role is not in the log: 0 stands in";
		}
		if (!i.args.empty())
			out += " " + i.args;
		out += "\n";
	}
	return out;
}

std::string as_logged(const message &m)
{
	const bool error = m.level == LOG_LEVEL_ERR;
	return host::log_format({error ? BATTCT_OS_LOG_ERR : BATTCT_OS_LOG_INFO,
				 tag_prefix(error ? SH_ERR_PREFIX : SH_INFO_PREFIX) + m.text});
}

} // namespace from_log
