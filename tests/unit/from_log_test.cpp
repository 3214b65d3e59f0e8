// SPDX-License-Identifier: GPL-2.0
// battct-sim --from-log: the driver's lines read back out of logs in the
// forms people capture them, matched against the driver's formats, and
// the commands worked out where the lines alone leave a choice. The round
// trips of tests/scenarios/ check the scripts it makes against the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "from_log.h"
#include "host_backend.h"
#include "messages.h"
#include "outside/pavex_log.h"
#include "records.h"

namespace {

using from_log::log_reading;
using from_log::message;
using from_log::msg;

log_reading read(const std::string &log)
{
	std::istringstream in(log);
	return from_log::read_log(in);
}

message parse(int level, const std::string &text)
{
	return from_log::parse_message({1, level, text, {}});
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::istringstream in(text);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// The commands of a script, comments left out.
std::vector<std::string> commands_of(const std::string &script)
{
	std::vector<std::string> lines;
	for (const std::string &line : lines_of(script))
		if (!line.empty() && line[0] != '#')
			lines.push_back(line);
	return lines;
}

// The commands of the script that replays log.
std::vector<std::string> commands(const std::string &log)
{
	std::istringstream in(log);
	std::string text;
	from_log::convert(in, nullptr, &text);
	return commands_of(text);
}

// The driver lines of battct-sim's output.
std::vector<std::string> driver_lines(const std::string &output)
{
	std::vector<std::string> lines;
	for (const std::string &line : lines_of(output))
		if (line.rfind("<", 0) == 0)
			lines.push_back(line);
	return lines;
}

// The script of a log, checked by playing it on the host; the plan, and the
// driver lines of the replay.
struct converted {
	from_log::plan plan;
	std::string script;
	std::vector<std::string> replayed;
};

converted convert_played(const std::string &log)
{
	converted c;
	std::istringstream in(log);
	c.plan = from_log::convert(
		in,
		[&](const std::string &script) {
			const std::string output = play_on_host(script);
			c.replayed = driver_lines(output);
			return output;
		},
		&c.script);
	return c;
}

// The comment lines right above a command of a script.
std::vector<std::string> comments_above(const std::string &script, std::size_t command)
{
	const std::vector<std::string> lines = lines_of(script);
	std::vector<std::string> above;
	for (std::size_t i = 0, seen = 0; i < lines.size(); i++) {
		if (!lines[i].empty() && lines[i][0] == '#') {
			above.push_back(lines[i]);
			continue;
		}
		if (seen++ == command)
			return above;
		above.clear();
	}
	return {};
}

bool guessed(const std::vector<std::string> &comments)
{
	return std::any_of(comments.begin(), comments.end(),
			   [](const std::string &c) { return c.rfind("# guessed: ", 0) == 0; });
}

TEST(FromLogReader, FindsTheDriversLinesInEveryForm)
{
	const std::string log =
		"<6>[I/sh3603] as dmesg -r prints it\n"
		"<3>[E/sh3603] an error line\n"
		"[   12.345678] [I/sh3603] as dmesg prints it\n"
		"<6>[   12.345679] [I/sh3603] on a console\n"
		"[Mon Jan  1 00:00:12 2024] [I/sh3603] as dmesg -T prints it\n"
		"kern  :info  : [   12.345680] [I/sh3603] as dmesg -x prints it\n"
		"Jan 01 00:00:12 phone kernel: [I/sh3603] as journalctl -k prints it\n"
		"6,1234,12345681,-;[I/sh3603] as /dev/kmsg has it\n"
		"[I/sh3603] with a carriage return\r\n"
		"[   12.345682] usb 1-1: new high-speed USB device number 2\n"
		"[   12.345683] [I/chg] another driver's tag\n"
		"[   12.345684] [I/sh3604] a tag that only begins the same\n"
		"[   12.345685] [W/sh3603] a level the driver never logs\n";
	const log_reading r = read(log);
	const struct {
		unsigned line;
		int level;
		const char *text;
	} expected[] = {
		{1, LOG_LEVEL_INFO, "as dmesg -r prints it"},
		{2, LOG_LEVEL_ERR, "an error line"},
		{3, LOG_LEVEL_INFO, "as dmesg prints it"},
		{4, LOG_LEVEL_INFO, "on a console"},
		{5, LOG_LEVEL_INFO, "as dmesg -T prints it"},
		{6, LOG_LEVEL_INFO, "as dmesg -x prints it"},
		{7, LOG_LEVEL_INFO, "as journalctl -k prints it"},
		{8, LOG_LEVEL_INFO, "as /dev/kmsg has it"},
		{9, LOG_LEVEL_INFO, "with a carriage return"},
	};
	ASSERT_EQ(r.records.size(), std::size(expected));
	for (std::size_t i = 0; i < r.records.size(); i++) {
		EXPECT_EQ(r.records[i].line, expected[i].line);
		EXPECT_EQ(r.records[i].level, expected[i].level) << expected[i].text;
		EXPECT_EQ(r.records[i].text, expected[i].text);
	}
}

TEST(FromLogReader, UndoesTheEscapesOfKmsg)
{
	const log_reading r = read("<6>[I/sh3603] a\\x0ab\\x5cc\\x00d\\xzze\\x4\n");
	ASSERT_EQ(r.records.size(), 1u);
	EXPECT_EQ(r.records[0].text, std::string("a\nb\\c\0d\\xzze\\x4", 15));
}

std::vector<message> messages(const std::string &log)
{
	std::vector<message> found;
	for (const from_log::log_record &r : read(log).records)
		found.push_back(from_log::parse_message(r));
	return found;
}

// A record of three lines (a written text with two newlines), another
// driver's line at the same stamp, then the driver's next record: as each
// tool prints them.
TEST(FromLogReader, ReadsARecordsFurtherLinesInEachForm)
{
	const std::string first = "[I/sh3603] sh_battct_sysfs_set_batt_sn sn=ab";
	const std::string next = "[E/sh3603] sh_battct_sysfs_set_batt_sn len 6/16 role=0";
	const std::string usb = "usb 1-1: new high-speed USB device number 2";
	auto printed = [&](const std::string &header, const std::string &further,
			   const std::string &next_header) {
		return header + first + "\n" + further + "cd\n" + further + " len=6 role=0\n" +
		       header + usb + "\n" + next_header + next + "\n";
	};
	const std::string stamp = "[    1.000000] ", ctime = "[Sun Jan  3 13:00:01 2027] ",
			  decoded = "kern  :info  : [    1.000000] ",
			  journal = "Jan 03 13:00:01 phone kernel: ";
	const struct {
		const char *form;
		std::string log;
		unsigned next_line;
	} forms[] = {
		{"dmesg", printed(stamp, std::string(15, ' '), "[    1.000001] "), 5},
		{"dmesg -T", printed(ctime, std::string(27, ' '), ctime), 5},
		{"dmesg -x",
		 printed(decoded, std::string(30, ' '), "kern  :err   : [    1.000001] "), 5},
		{"dmesg -r", printed("<6>" + stamp, std::string(18, ' '), "<3>[    1.000001] "), 5},
		{"dmesg --force-prefix", printed(stamp, stamp, stamp), 5},
		{"journalctl -k", printed(journal, std::string(30, ' '), journal), 5},
		{"a serial console",
		 stamp + first + "\r\ncd\r\n len=6 role=0\r\n" + stamp + usb +
			 "\r\nbattct# cat sn\r\n" + "[    1.000001] " + next + "\r\n",
		 6},
		{"dmesg -t", first + "\ncd\n len=6 role=0\n" + usb + "\n" + next + "\n", 5},
		{"/dev/kmsg",
		 "6,1,1000000,-;" + first + "\\x0acd\\x0a len=6 role=0\n SUBSYSTEM=platform\n" +
			 "6,2,1000000,-;" + usb + "\n3,3,1000001,-;" + next + "\n",
		 4},
	};
	for (const auto &f : forms) {
		const std::vector<message> m = messages(f.log);
		ASSERT_EQ(m.size(), 2u) << f.form;
		EXPECT_EQ(m[0].id, msg::SN_LEN) << f.form;
		EXPECT_EQ(m[0].args, (std::vector<std::string>{"ab\ncd\n", "6"})) << f.form;
		EXPECT_EQ(m[0].role, 0) << f.form;
		EXPECT_FALSE(m[0].cut) << f.form;
		EXPECT_EQ(m[1].id, msg::LEN) << f.form;
		EXPECT_EQ(m[1].line, f.next_line) << f.form;
	}
}

// A line continues a record only where the form says it may, and then
// only if the record explains the driver's line better with it.
TEST(FromLogReader, LeavesOtherRecordsLinesApart)
{
	const struct {
		const char *what;
		std::string log;
		std::vector<std::string> texts;
		bool chosen; // the reading says that the form leaves it open
	} cases[] = {
		{"other drivers' lines at the driver's stamp",
		 "[    1.000000] [I/sh3603] sh_battct_probe probe begin\n"
		 "[    1.000000] [I/sh3603] sh_battct_dts_parse role=0\n"
		 "[    1.000000] [I/sh3603] sh_battct_probe probe end role=0\n"
		 "[    1.000000] usb 1-1: new high-speed USB device number 2\n"
		 "[    1.500000] [I/sh3603] sh_battct_read_ic_type type=7 ic_type=7 role=0\n",
		 {"sh_battct_probe probe begin", "sh_battct_dts_parse role=0",
		  "sh_battct_probe probe end role=0",
		  "sh_battct_read_ic_type type=7 ic_type=7 role=0"},
		 false},
		{"a header alone is an empty further line",
		 "[    9.159293] [E/sh3603] sh_battct_sysfs_set_act_sign val is not valid role=0 "
		 "buf=65\n[    9.159293] \n",
		 {"sh_battct_sysfs_set_act_sign val is not valid role=0 buf=65\n"},
		 true},
		{"a line that completes a cut one",
		 "[    9.159293] [I/sh3603] sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C6\n"
		 "[    9.159293]  len=17 role=0\n",
		 {"sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C6\n len=17 role=0"},
		 true},
		{"either way the line is whole: a line of its own",
		 "[    9.159293] [E/sh3603] sh_battct_sysfs_set_act_sign val is not valid role=0 "
		 "buf=abc\n[    9.159293] wlan0: associated\n",
		 {"sh_battct_sysfs_set_act_sign val is not valid role=0 buf=abc"},
		 true},
		{"another stamp",
		 "[    9.159293] [I/sh3603] sh_battct_sysfs_set_batt_sn sn=ab\n"
		 "[    9.159294]  len=2 role=0\n",
		 {"sh_battct_sysfs_set_batt_sn sn=ab"},
		 false},
		{"the journal's further lines: indented by its header's width",
		 "Jan 03 13:00:01 phone kernel: [I/sh3603] sh_battct_sysfs_set_batt_sn sn=ab\n"
		 "     len=2 role=0\n",
		 {"sh_battct_sysfs_set_batt_sn sn=ab"},
		 false},
		{"the journal's header again: a record of its own",
		 "Jan 03 13:00:01 phone kernel: [I/sh3603] sh_battct_sysfs_set_batt_sn sn=ab\n"
		 "Jan 03 13:00:01 phone kernel:  len=2 role=0\n",
		 {"sh_battct_sysfs_set_batt_sn sn=ab"},
		 false},
		{"an escaped form: every line a record of its own",
		 "<6>[I/sh3603] sh_battct_sysfs_set_batt_sn sn=ab\n len=2 role=0\n",
		 {"sh_battct_sysfs_set_batt_sn sn=ab"},
		 false},
		{"a shell's line after a console's record",
		 "[    1.000000] [I/sh3603] sh_battct_sysfs_show get sn role=0\n"
		 "battct# cat /sys/devices/platform/sh0/sn\n",
		 {"sh_battct_sysfs_show get sn role=0"},
		 false},
	};
	for (const auto &c : cases) {
		const std::vector<message> m = messages(c.log);
		std::vector<std::string> texts;
		for (const message &one : m)
			texts.push_back(one.text);
		EXPECT_EQ(texts, c.texts) << c.what;
		ASSERT_FALSE(m.empty()) << c.what;
		EXPECT_EQ(!m[0].reading.empty(), c.chosen) << c.what << ": " << m[0].reading;
	}
}

TEST(FromLogReader, LeavesATranscriptsCopiesOut)
{
	const std::string transcript = "$ read sh0 ic_type\n"
				       "<6>[I/sh3603] copy one\n"
				       "<6>[I/sh3603] copy two\n"
				       "= 17 \"get ic type fail\\n\"\n"
				       "$ frob\n"
				       "! line 2: unknown command: frob\n";
	const std::string kernel = "@@kernel\n[    1.5] [I/sh3603] the kernel's own\n";

	const log_reading both = read(transcript + kernel);
	ASSERT_EQ(both.records.size(), 1u);
	EXPECT_EQ(both.records[0].text, "the kernel's own");
	EXPECT_EQ(both.records[0].line, 8u);
	EXPECT_EQ(both.transcript_copies, 2u);
	std::istringstream in(transcript + kernel);
	std::string script;
	EXPECT_EQ(from_log::convert(in, nullptr, &script).transcript_copies, 2u);
	EXPECT_NE(script.find("# The log also holds a scenario transcript: its 2 copies"),
		  std::string::npos)
		<< script;

	const log_reading alone = read(transcript);
	ASSERT_EQ(alone.records.size(), 2u);
	EXPECT_EQ(alone.records[1].text, "copy two");
	EXPECT_EQ(alone.transcript_copies, 0u);
}

TEST(FromLogMessages, TakesEachLineByTheDriversFormats)
{
	const struct {
		int level;
		std::string text;
		msg id;
		const char *name;
		std::vector<std::string> args;
		std::optional<int32_t> role;
	} cases[] = {
		{LOG_LEVEL_INFO,
		 "sh_battct_read_ic_type type=7 ic_type=7 role=1",
		 msg::TYPE_IC_TYPE,
		 "sh_battct_read_ic_type",
		 {"7", "7"},
		 1},
		{LOG_LEVEL_ERR,
		 "sh_battct_read_sn glink fail ret=-110 role=0",
		 msg::GLINK_FAIL_RET,
		 "sh_battct_read_sn",
		 {"-110"},
		 0},
		{LOG_LEVEL_ERR,
		 "sh_battct_prepare: invalid option role=0",
		 msg::INVALID_OPTION,
		 "sh_battct_prepare",
		 {},
		 0},
		{LOG_LEVEL_INFO,
		 "sh_battct_probe probe begin",
		 msg::PROBE_BEGIN,
		 "sh_battct_probe",
		 {},
		 std::nullopt},
		{LOG_LEVEL_INFO,
		 "uid_bin-3: a1 b2 c3",
		 msg::DUMP,
		 "uid_bin",
		 {"3", "a1b2c3"},
		 std::nullopt},
		{LOG_LEVEL_INFO, "uid_bin-0:", msg::DUMP, "uid_bin", {"0", ""}, std::nullopt},
		// A written text holds what it likes; the line's end stays the format's.
		{LOG_LEVEL_ERR,
		 "sh_battct_sysfs_set_source val is not valid role=0 val=1 role=1",
		 msg::VAL_NOT_VALID_VAL,
		 "sh_battct_sysfs_set_source",
		 {"1 role=1"},
		 0},
		{LOG_LEVEL_INFO,
		 "sh_battct_sysfs_set_batt_sn sn=a len=9 role=1 len=17 role=0",
		 msg::SN_LEN,
		 "sh_battct_sysfs_set_batt_sn",
		 {"a len=9 role=1", "17"},
		 0},
		{LOG_LEVEL_INFO,
		 std::string("sh_battct_sn_asc2bin char=\0 bit_cur=0, bin_idx=0", 48),
		 msg::CHAR,
		 "sh_battct_sn_asc2bin",
		 {std::string(1, '\0'), "0", "0"},
		 std::nullopt},
		// Lines the driver does not log.
		{LOG_LEVEL_ERR, "sh_battct_probe probe begin", msg::unknown, "", {}, std::nullopt},
		{LOG_LEVEL_INFO,
		 "sh_battct_read_uid succ role=0 again",
		 msg::unknown,
		 "",
		 {},
		 std::nullopt},
		{LOG_LEVEL_INFO, "uid_bin-3: a1 b2", msg::unknown, "", {}, std::nullopt},
		{LOG_LEVEL_INFO, "uid_bin-2: a1 B2", msg::unknown, "", {}, std::nullopt},
		{LOG_LEVEL_INFO, "sh_battct_dts_parse role=x", msg::unknown, "", {}, std::nullopt},
	};
	for (const auto &c : cases) {
		const message m = parse(c.level, c.text);
		EXPECT_EQ(m.id, c.id) << c.text;
		EXPECT_EQ(m.name, c.name) << c.text;
		EXPECT_EQ(m.args, c.args) << c.text;
		EXPECT_EQ(m.role, c.role) << c.text;
		EXPECT_FALSE(m.cut) << c.text;
	}
}

// printk cuts a long record, its newline included: the line ends inside
// a written text, and what follows the text is lost.
TEST(FromLogMessages, TakesALineThatEndsInItsTextAsCut)
{
	const struct {
		int level;
		const char *text;
		msg id;
		std::vector<std::string> args;
		std::optional<int32_t> role;
	} cases[] = {
		{LOG_LEVEL_INFO,
		 "sh_battct_sysfs_set_act_sign act abcdef",
		 msg::ACT,
		 {"abcdef"},
		 std::nullopt},
		{LOG_LEVEL_INFO,
		 "sh_battct_sysfs_set_batt_sn sn=abc len=1",
		 msg::SN_LEN,
		 {"abc len=1"},
		 std::nullopt},
		{LOG_LEVEL_ERR,
		 "sh_battct_sysfs_set_act_sign val is not valid role=1 buf=",
		 msg::VAL_NOT_VALID_BUF,
		 {""},
		 1},
	};
	for (const auto &c : cases) {
		const message m = parse(c.level, c.text);
		EXPECT_EQ(m.id, c.id) << c.text;
		EXPECT_EQ(m.args, c.args) << c.text;
		EXPECT_EQ(m.role, c.role) << c.text;
		EXPECT_EQ(m.cut, c.id != msg::VAL_NOT_VALID_BUF) << c.text;
	}
}

const std::string kBoard = "<6>[I/sh3603] sh_battct_probe probe begin\n"
			   "<6>[I/sh3603] sh_battct_dts_parse role=0\n"
			   "<6>[I/sh3603] sh_battct_probe probe end role=0\n"
			   "<6>[I/sh3603] sh_battct_probe probe begin\n"
			   "<6>[I/sh3603] sh_battct_dts_parse role=1\n"
			   "<6>[I/sh3603] sh_battct_probe probe end role=1\n";
const std::vector<std::string> kBoardCommands = {"node sh0 sinowealth,sh366003 role=0",
						 "node sh1 auxsinowealth,sh366003 role=1",
						 "insmod"};

// Two devices at work at once: their lines interleave, and the dumps carry
// no role.
TEST(FromLogReconstruct, SeparatesTheCommandsOfDevicesAtWorkTogether)
{
	const std::string log = kBoard +
				"<6>[I/sh3603] sh_battct_sysfs_show get uid role=0\n"
				"<6>[I/sh3603] sh_battct_sysfs_show get sn role=1\n"
				"<6>[I/sh3603] sh_battct_read_uid succ role=0\n"
				"<6>[I/sh3603] sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 84 "
				"b5 c6\n"
				"<3>[E/sh3603] sh_battct_read_auth status fail ret=4 role=1\n"
				"<6>[I/sh3603] uid_bin-2: a1 b2\n";
	std::vector<std::string> expected = kBoardCommands;
	expected.insert(expected.end(), {"coproc uid 0 uid=A1B2", "read sh0 uid",
					 "coproc sn 1 sn=53414D504C453123A584B5C6", "read sh1 sn"});
	const std::vector<std::string> got = commands(log);
	ASSERT_GE(got.size(), expected.size());
	EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
}

// A remove line names no device: the lines after it tell which device went.
TEST(FromLogReconstruct, FindsTheDeviceThatARemoveTook)
{
	const std::string remove = "<6>[I/sh3603] sh_battct_remove remove begin\n"
				   "<6>[I/sh3603] sh_battct_remove remove done\n";
	const std::string read_sh1 = "<6>[I/sh3603] sh_battct_sysfs_show get auth role=1\n"
				     "<6>[I/sh3603] sh_battct_read_auth auth=0 sha_pass=0 role=1\n";
	const std::string probe_sh0 = "<6>[I/sh3603] sh_battct_probe probe begin\n"
				      "<6>[I/sh3603] sh_battct_dts_parse role=0\n"
				      "<6>[I/sh3603] sh_battct_probe probe end role=0\n";
	const struct {
		std::string after_board;
		std::vector<std::string> commands;
	} cases[] = {
		// The device of role 1 logs on: the one of role 0 went.
		{remove + read_sh1, {"unbind sh0", "read sh1 auth"}},
		// The device of role 0 probes again: it went.
		{remove + probe_sh0, {"unbind sh0", "bind sh0"}},
		// Nothing tells: the last bound.
		{remove, {"unbind sh1"}},
		// Both go: the module exit, whether the log ends or the board loads again.
		{remove + remove, {"rmmod"}},
		{remove + remove + kBoard, {"rmmod", "insmod"}},
		// Both go, but one comes back alone: it was unbound.
		{remove + remove + probe_sh0, {"unbind sh0", "unbind sh1", "bind sh0"}},
	};
	for (const auto &c : cases) {
		std::vector<std::string> expected = kBoardCommands;
		expected.insert(expected.end(), c.commands.begin(), c.commands.end());
		EXPECT_EQ(commands(kBoard + c.after_board), expected) << c.after_board;
	}
}

// A replay whose lines are not the log's: the script lists, at the command,
// the log's line that the replay does not log and the line it adds.
TEST(FromLogReconstruct, ListsWhatItsReplayDoesNotLog)
{
	const std::string get = "<6>[I/sh3603] sh_battct_sysfs_show get auth role=0\n";
	const std::string answer = "<6>[I/sh3603] sh_battct_read_auth auth=1 sha_pass=1 role=0\n";
	// The replay of the script, with another answer to the read.
	const from_log::replay play = [&](const std::string &script) {
		std::istringstream in(script);
		std::string output;
		for (std::string line; std::getline(in, line);) {
			if (line.empty() || line[0] == '#')
				continue;
			output += "$ " + line + "\n";
			if (line == "insmod")
				output += kBoard;
			if (line == "read sh0 auth")
				output += get +
					  "<6>[I/sh3603] sh_battct_read_auth auth=0 sha_pass=0 "
					  "role=0\n";
			output += "= 0\n";
		}
		return output;
	};
	std::istringstream in(kBoard + get + answer);
	std::string text;
	const from_log::plan script = from_log::convert(in, play, &text);
	EXPECT_EQ(script.not_reconstructable, 1u);
	EXPECT_EQ(script.replay_additions, 1u);
	EXPECT_NE(text.find("# Line 8 of the log, not reconstructable:\n#   " + answer +
			    "# A line the replay adds:\n#   <6>[I/sh3603] "
			    "sh_battct_read_auth auth=0 sha_pass=0 role=0\n"
			    "read sh0 auth\n"),
		  std::string::npos)
		<< text;
}

// What the log does not show but its lines need is a guess, said to be
// one, never a fault or a command stated as fact.
TEST(FromLogGuesses, WhatTheLinesNeedIsGuessed)
{
	std::vector<std::string> registered = kBoardCommands;
	registered.insert(registered.end(),
			  {"coproc ic_type 0 type=7", "logmask 0", "checker register sh0",
			   "logmask 7", "coproc fail uid 5", "checker get_ic_uuid sh0"});
	const struct {
		const char *what;
		std::string log;
		std::vector<std::string> commands;
		std::size_t guessed; // the command under the guess
	} cases[] = {
		{"a probe that another driver's line at its stamp follows binds; a read "
		 "whose first line the log lacks",
		 "[    1.000000] [I/sh3603] sh_battct_probe probe begin\n"
		 "[    1.000000] [I/sh3603] sh_battct_dts_parse role=0\n"
		 "[    1.000000] [I/sh3603] sh_battct_probe probe end role=0\n"
		 "[    1.000000] usb 1-1: new high-speed USB device number 2\n"
		 "[    1.500000] [I/sh3603] sh_battct_read_ic_type type=7 ic_type=7 role=0\n",
		 {"node sh0 sinowealth,sh366003 role=0", "insmod", "coproc ic_type 0 type=7",
		  "read sh0 ic_type"},
		 3},
		// The checker's get_ic_uuid logs exactly these two lines: not a
		// file read with a line of another command's.
		{"an operation of a device whose registration the log does not show",
		 kBoard + "<3>[E/sh3603] sh_battct_read_uid read glink fail role=0\n"
			  "<3>[E/sh3603] sh_battct_get_uid read fail role=0\n",
		 registered, 4},
	};
	for (const auto &c : cases) {
		const converted got = convert_played(c.log);
		EXPECT_EQ(commands_of(got.script), c.commands) << c.what << ":\n" << got.script;
		EXPECT_TRUE(guessed(comments_above(got.script, c.guessed))) << c.what << ":\n"
									    << got.script;
		EXPECT_EQ(got.plan.guesses(), 1u) << c.what;
		EXPECT_EQ(got.plan.not_understood + got.plan.not_reconstructable +
				  got.plan.replay_additions,
			  0u)
			<< c.what << ":\n"
			<< got.script;
	}
}

// Each line of a scenario's log dropped in turn: every line that the script
// does not list as unexplained is replayed, the replay adds only the lines
// that the script says the log lacks or lists as added, and nothing that
// the log does not show is stated unmarked: a failed allocation, or a
// command run with the log masked.
TEST(FromLogGuesses, ALogWithALineDroppedGivesOnlyMarkedGuesses)
{
	for (const char *name :
	     {"bind", "checker", "host-faults", "lifecycle", "probe", "retries"}) {
		std::ifstream in(std::string(BATTCT_SOURCE_DIR) + "/tests/scenarios/" + name +
				 ".scn");
		std::stringstream scenario;
		scenario << in.rdbuf();
		const std::vector<std::string> log = driver_lines(play_on_host(scenario.str()));
		ASSERT_FALSE(log.empty()) << name;
		for (std::size_t drop = 0; drop < log.size(); drop++) {
			std::string text;
			std::vector<std::string> kept;
			for (std::size_t k = 0; k < log.size(); k++)
				if (k != drop) {
					text += log[k] + "\n";
					kept.push_back(log[k]);
				}
			const converted c = convert_played(text);
			const std::string where = std::string(name) + " without line " +
						  std::to_string(drop + 1) + ":\n" + c.script;

			const std::vector<std::string> script = lines_of(c.script);
			std::vector<std::string> listed, added;
			for (std::size_t i = 0; i + 1 < script.size(); i++) {
				const bool lacked = script[i] ==
						    "# A line that the log lacks, as the "
						    "replay logs it:";
				if (script[i].rfind("# Line ", 0) == 0 &&
				    script[i].find(" of the log, not ") != std::string::npos)
					listed.push_back(script[i + 1].substr(4));
				else if (lacked || script[i] == "# A line the replay adds:")
					added.push_back(script[i + 1].substr(4));
			}
			std::vector<std::string> expected = kept, replayed = c.replayed;
			for (const std::string &line : listed) {
				const auto at = std::find(expected.begin(), expected.end(), line);
				ASSERT_NE(at, expected.end())
					<< "listed, not in the log: " << line << " in " << where;
				expected.erase(at);
			}
			expected.insert(expected.end(), added.begin(), added.end());
			std::sort(expected.begin(), expected.end());
			std::sort(replayed.begin(), replayed.end());
			EXPECT_EQ(replayed, expected) << where;

			const std::vector<std::string> commands = commands_of(c.script);
			for (std::size_t k = 0; k < commands.size(); k++) {
				const bool inferred = commands[k] == "fault kzalloc" ||
						      commands[k] == "logmask 0";
				EXPECT_TRUE(!inferred || guessed(comments_above(c.script, k)))
					<< commands[k] << " in " << where;
			}
		}
	}
}

// Where several readings explain the lines alike, the first is taken: here,
// a read whose failure the log does not show (its error lines are masked)
// fails by its status before the coprocessor's silence.
TEST(FromLogGuesses, TakesTheFirstOfEquallyGoodReadings)
{
	const std::vector<std::string> got =
		commands(kBoard + "<6>[I/sh3603] sh_battct_sysfs_show get sn role=0\n");
	std::vector<std::string> expected = kBoardCommands;
	expected.insert(expected.end(), {"logmask 4", "coproc sn 0 status=1", "read sh0 sn"});
	EXPECT_EQ(got, expected);
}

} // namespace
