// SPDX-License-Identifier: GPL-2.0
// battct-sim --from-log's table of what each command makes the driver log
// (tools/from-log/command_lines.cpp), held command by command against what
// the host driver logs for it: every scenario script of the repository is
// played, and each command's driver lines must be the lines of the table's
// entry for that command, from the device's state that the entries before
// left. A driver line changed, added, dropped or moved fails here, naming
// the script and the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "command_lines.h"
#include "host_backend.h"
#include "records.h"
#include "script.h"
#include "search.h"
#include "writer.h"

namespace {

using from_log::command;
using from_log::command_kind;
using from_log::device;
using from_log::driver_lines;
using from_log::message;

struct played_command {
	std::vector<std::string> words; // of the echo
	std::vector<message> lines;     // the driver's
};

// Each command of battct-sim's output with the driver lines it logged.
std::vector<played_command> commands_of(const std::string &output)
{
	std::vector<played_command> played;
	std::istringstream in(output);
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("$ ", 0) == 0) {
			played.emplace_back();
			std::istringstream words(line.substr(2));
			for (std::string w; words >> w;)
				played.back().words.push_back(w);
		} else if (line.rfind("<", 0) == 0 && !played.empty()) {
			std::istringstream one(line);
			const from_log::log_reading r = from_log::read_log(one);
			played.back().lines.push_back(from_log::parse_message(r.records.at(0)));
		}
	}
	return played;
}

// The most lines, from the first, that a path of run takes as one strict
// trace (run on no further once a path takes them all).
std::size_t most_taken(const std::vector<message> &lines, unsigned mask,
		       const std::function<void(driver_lines &)> &run)
{
	const std::vector<bool> used(lines.size());
	std::size_t most = 0;
	from_log::choices c;
	do {
		from_log::trace t({lines, used, 0}, std::nullopt, mask, true, c);
		try {
			run(t);
		} catch (const from_log::mismatch &) {
			continue;
		}
		most = std::max(most, t.taken.size());
	} while (most < lines.size() && c.next());
	return most;
}

// Probes or removes, one after the other, until the lines are all taken.
bool one_after_another(const std::vector<message> &lines, unsigned mask,
		       void (*run)(driver_lines &))
{
	for (std::size_t at = 0, took = 1; at < lines.size(); at += took) {
		took = most_taken({lines.begin() + at, lines.end()}, mask, run);
		if (!took)
			return false;
	}
	return true;
}

void probe(driver_lines &t)
{
	from_log::probe_result r;
	from_log::probe_lines(t, r);
}

// The table's entry that logs the lines from the device's state, and the
// state it leaves; nothing when none does. The entry's command must be the
// one played: its verb, and the file it reads or writes. (The table writes
// an operation's argument as one of those that take the path of its lines:
// "prepare 7" logs as "prepare RES_SN" does.)
std::optional<device> entry_for(const played_command &p, const device &before, unsigned mask)
{
	const bool checker = p.words[0] == "checker";
	const std::size_t node = checker ? 2 : 1;
	const std::string verb = checker ? "checker " + p.words[1] : p.words[0];
	const std::string file = !checker && p.words.size() > node + 1 ? p.words[node + 1] : "";
	for (const command_kind &kind : from_log::command_kinds()) {
		std::optional<device> after;
		const bool all =
			most_taken(p.lines, mask, [&](driver_lines &t) {
				device n = before;
				command c;
				kind.run(t, n, c);
				if (c.verb != verb ||
				    (!checker && c.args.substr(0, c.args.find(' ')) != file))
					throw from_log::mismatch();
				after = n;
			}) == p.lines.size();
		if (all)
			return after;
	}
	return std::nullopt;
}

std::string shown(const played_command &p)
{
	std::string text = "$";
	for (const std::string &w : p.words)
		text += " " + w;
	for (const message &m : p.lines)
		text += "\n  " + from_log::as_logged(m);
	return text;
}

// Every scenario script of the repository, with the board it plays on.
std::vector<std::pair<std::string, std::string>> scripts()
{
	namespace fs = std::filesystem;
	const fs::path top = BATTCT_SOURCE_DIR;
	std::vector<std::pair<std::string, std::string>> found = {
		{(top / "tools/battct-sim/demo.scn").string(),
		 (top / "tests/data/demo-board.dts").string()}};
	for (const char *dir :
	     {"tests/scenarios", "tests/scenarios/board", "tests/scenarios/from-log"})
		for (const fs::directory_entry &e : fs::directory_iterator(top / dir)) {
			if (e.path().extension() != ".scn")
				continue;
			fs::path board = e.path();
			board.replace_extension(".dts");
			found.emplace_back(e.path().string(),
					   fs::exists(board) ? board.string() : "");
		}
	std::sort(found.begin(), found.end());
	return found;
}

TEST(FromLogTable, EachCommandLogsTheLinesOfItsEntry)
{
	unsigned checked = 0;
	for (const auto &[script, board] : scripts()) {
		std::ostringstream out;
		{
			host_backend backend;
			scenario::engine engine(backend, out);
			if (!board.empty())
				for (const std::string &name : backend.load_board(board))
					engine.declare_node(name);
			std::ifstream in(script);
			engine.run(in, script);
		}
		std::map<std::string, device> devices;
		unsigned mask = LOG_LEVEL_DEFAULT;
		for (const played_command &p : commands_of(out.str())) {
			const std::string &verb = p.words.at(0);
			if (verb == "logmask" && p.words.size() > 1)
				mask = unsigned(std::stoul(p.words[1], nullptr, 0));
			// A probe or a remove leaves the device's driver without a value.
			if (verb == "insmod" || verb == "rmmod")
				devices.clear();
			if (verb == "bind" || verb == "unbind" || verb == "node")
				devices.erase(p.words.at(1));
			if (p.lines.empty())
				continue;
			checked++;
			if (verb == "insmod" || verb == "bind" || verb == "node") {
				EXPECT_TRUE(one_after_another(p.lines, mask, probe))
					<< script << ": the lines of the table's probes:\n"
					<< shown(p);
				continue;
			}
			if (verb == "rmmod" || verb == "unbind") {
				EXPECT_TRUE(
					one_after_another(p.lines, mask, from_log::remove_lines))
					<< script << ": the lines of the table's removes:\n"
					<< shown(p);
				continue;
			}
			const std::string &node = p.words.at(verb == "checker" ? 2 : 1);
			device &n = devices[node];
			n.role = p.lines[0].role ? p.lines[0].role : n.role;
			const std::optional<device> after = entry_for(p, n, mask);
			ASSERT_TRUE(after)
				<< script << ": no entry of the table logs these lines:\n"
				<< shown(p);
			n = *after;
		}
	}
	// The scripts were found.
	EXPECT_GT(checked, 0u);
}

} // namespace
