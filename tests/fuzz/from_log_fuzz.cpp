// SPDX-License-Identifier: GPL-2.0
// Logs of generated scenarios into battct-sim --from-log. The input is a
// scenario, each byte or few choosing the next command and its arguments:
// a board of up to three nodes (any role), then coprocessor answers and
// failures, file reads and writes of any text, registrations, operations,
// unbind, bind, rmmod, insmod, faults, nodes declared late and, rarely, a
// log mask. Missing bytes read as zero. The input's last byte picks the
// form the log is printed in (battct-sim's, or a tool's of
// tests/log-forms/), the one before it whether a line of the log is lost.
//
// The scenario plays; its driver lines are the log. The script that
// --from-log writes for that log plays without a malformed line, and its
// replay logs the log's lines, in order, with nothing listed as not
// understood, not reconstructable or added by the replay: every line the
// driver logs for a run of commands is explained. Some scenarios leave a
// log that more than one run explains, and only one of them may replay the
// lines: a log mask hides lines whose values later lines may depend on, a
// fault waits, unseen, for the probe it makes fail, two devices of one role
// log the same lines (which one ran a command shows only in what follows),
// a line is lost, or the form (a repeated header, a console's bare lines)
// leaves open which lines are a record's. With any of them, the script must
// still tell the truth: its replay logs the lines as it read them less
// those it lists as not reconstructable, and with those it lists as added
// or as lacking from the log. Always, a form that marks a record's further
// lines is read back to the very lines logged, and a failed allocation or a
// command run with the log masked, which no log shows, is marked as guessed.
#include <sstream>

#include "fuzz_support.h"
#include "host_backend.h"
#include "from_log.h"
#include "log_forms.h"
#include "records.h"
#include "script.h"
#include "writer.h"

namespace {

using battct_fuzz::input;
using battct_fuzz::split_lines;

template <std::size_t N> const char *pick(input &in, const char *const (&words)[N])
{
	return words[in.byte() % N];
}

std::string number(input &in)
{
	static const int values[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, -1, -5, 64, 65, 100};
	return std::to_string(values[in.byte() % std::size(values)]);
}

std::string hex(input &in, std::size_t count)
{
	std::string text;
	char two[4];
	for (std::size_t i = 0; i < count; i++) {
		std::snprintf(two, sizeof(two), "%02X", in.byte());
		text += two;
	}
	return text;
}

// A text to write: a number as people write one, a word of any printable
// bytes, any bytes, or more than a log record holds.
std::string text(input &in)
{
	static const char *const numbers[] = {"0",   "1",  "2",    "-1",    "+1", " 1",
					      "1\n", "64", "65\n", "100\n", "abc"};
	std::string bytes;
	switch (in.byte() % 5) {
	case 0:
	case 1:
		bytes = pick(in, numbers);
		break;
	case 2:
		for (unsigned n = 1 + in.byte() % 70; n; n--)
			bytes += char(0x21 + in.byte() % (0x7f - 0x21));
		break;
	case 3:
		for (unsigned n = 1 + in.byte() % 70; n; n--)
			bytes += char(in.byte());
		break;
	default:
		bytes.assign(900 + in.byte() % 200, char('a' + in.byte() % 26));
		break;
	}
	return "\"" + scenario::page_escape(bytes) + "\"";
}

class generator {
public:
	explicit generator(input &in) : in_(in) {}

	// The scenario; unsure tells whether it sets a log mask or a fault, or
	// has two devices of one role.
	std::string script(bool *unsure)
	{
		for (unsigned n = 1 + in_.byte() % 3; n; n--)
			line(node());
		line(fault_or_nothing() + "insmod");
		for (unsigned steps = 0; !in_.empty() && steps < 60; steps++)
			line(command());
		*unsure = unsure_;
		return text_;
	}

private:
	void line(const std::string &command) { text_ += command + "\n"; }

	std::string node()
	{
		static const char *const roles[] = {
			"",        " role=0", " role=0",         " role=1",
			" role=1", " role=2", " role=4294967295"};
		static const char *const compatibles[] = {"sinowealth,sh366003",
							  "auxsinowealth,sh366003"};
		const std::string name = "n" + std::to_string(nodes_++);
		const std::string role = pick(in_, roles);
		const bool main = role.empty() || role == " role=0", aux = role == " role=1";
		unsure_ |= (main && has_main_) || (aux && has_aux_);
		has_main_ |= main;
		has_aux_ |= aux;
		return "node " + name + " " + pick(in_, compatibles) + role;
	}

	std::string node_name() { return "n" + std::to_string(in_.byte() % nodes_); }

	std::string fault_or_nothing()
	{
		switch (in_.byte() % 8) {
		case 0:
			unsure_ = true;
			return "fault kzalloc\n";
		case 1:
			unsure_ = true;
			return "fault sysfs_create_group -12\n";
		default:
			return "";
		}
	}

	std::string command()
	{
		static const char *const props[] = {"ic_type",       "sn",   "uid",     "act_sign",
						    "original_mark", "auth", "act_lock"};
		static const char *const files[] = {"ic_type",  "uid",        "batt_type",
						    "sn",       "auth",       "actsig",
						    "org_spar", "actsig_lock"};
		static const char *const writable[] = {"sn", "actsig", "org_spar", "actsig_lock",
						       "uid"};
		static const char *const masks[] = {"0", "1", "4", "7"};
		const std::string role = std::to_string(in_.byte() % 2);
		switch (in_.byte() % 20) {
		case 0:
		case 1:
			return answer(pick(in_, props), role);
		case 2:
			return std::string("coproc ") + pick(in_, props) + " " + role +
			       " status=" + (in_.byte() % 2 ? "0" : number(in_));
		case 3:
			return std::string("coproc fail ") +
			       (in_.byte() % 4 ? pick(in_, props) : "all") + " " +
			       std::to_string(in_.byte() % 7) +
			       (in_.byte() % 2 ? " ret=" + std::to_string(-1 - in_.byte()) : "");
		case 4:
		case 5:
		case 6:
			return "read " + node_name() + " " + pick(in_, files);
		case 7:
		case 8:
			return "write " + node_name() + " " + pick(in_, writable) + " " + text(in_);
		case 9:
			return "checker register " + node_name();
		case 10:
		case 11:
		case 12:
			return operation();
		case 13:
			return "unbind " + node_name();
		case 14:
			return fault_or_nothing() + "bind " + node_name();
		case 15:
			return "rmmod";
		case 16:
			return fault_or_nothing() + "insmod";
		case 17:
			return nodes_ < 4 ? fault_or_nothing() + node() : "checker list";
		case 18:
			unsure_ = true;
			return std::string("logmask ") + pick(in_, masks);
		default:
			return "coproc ic_type " + role +
			       " status=0 type=" + (in_.byte() % 2 ? "7" : "8");
		}
	}

	// An operation of any slot, its arguments names of their kind or a
	// number out of their range.
	std::string operation()
	{
		static const char *const res_types[] = {"RES_CT", "RES_SN", "RES_ACT", "7"};
		static const char *const set_infos[] = {"BATT_CHARGE_CYCLES 5", "BATT_SPARE_PART 0",
							"BATT_SPARE_PART 1", "BATT_CERT_READY 0",
							"BATT_MATCH_ABILITY 0"};
		static const char *const get_infos[] = {"BATT_CHARGE_CYCLES", "BATT_SPARE_PART",
							"BATT_CERT_READY", "9"};
		const auto op = scenario::op(in_.byte() % SH_BATTCT_CHECKER_OP_NUM);
		const std::string call =
			std::string("checker ") + scenario::op_name(op) + " " + node_name();
		switch (op) {
		case scenario::op::prepare:
			return call + " " + pick(in_, res_types);
		case scenario::op::set_batt_safe_info:
			return call + " " + pick(in_, set_infos);
		case scenario::op::get_batt_safe_info:
			return call + " " + pick(in_, get_infos);
		default:
			return call;
		}
	}

	std::string answer(const std::string &prop, const std::string &role)
	{
		std::string field;
		if (prop == "ic_type")
			field = "type=" + number(in_);
		else if (prop == "sn")
			field = "sn=" + hex(in_, BATT_CT_SN_BIN_LEN);
		else if (prop == "uid")
			field = in_.byte() % 8
					? "uid=" + hex(in_, in_.byte() % (BATT_CT_UID_LEN + 1))
					: "len=" + std::to_string(BATT_CT_UID_LEN + 1);
		else if (prop == "act_sign")
			field = "sig=" + hex(in_, in_.byte() % (BATT_CT_ACT_SIGN_LEN + 1));
		else if (prop == "original_mark")
			field = "mark=" + number(in_);
		else if (prop == "auth")
			field = "auth=" + number(in_);
		else
			field = "lock=" + number(in_);
		return "coproc " + prop + " " + role + " status=0 " + field;
	}

	input &in_;
	std::string text_;
	unsigned nodes_ = 0;
	bool has_main_ = false, has_aux_ = false;
	bool unsure_ = false;
};

std::vector<std::string> driver_lines(const std::string &output)
{
	std::vector<std::string> lines;
	for (const std::string &line : split_lines(output))
		if (line.rfind("<", 0) == 0)
			lines.push_back(line);
	return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	input in(data, size);
	bool unsure, malformed;
	const std::string scenario = generator(in).script(&unsure);
	std::vector<std::string> logged = driver_lines(play_on_host(scenario, &malformed));
	FUZZ_CHECK(!malformed);

	// The log, less a lost line, in a form.
	const uint8_t form_byte = size ? data[size - 1] : 0, loss = size > 1 ? data[size - 2] : 0;
	if (loss % 8 == 7 && !logged.empty()) {
		logged.erase(logged.begin() + loss / 8 % logged.size());
		unsure = true;
	}
	static const std::optional<log_forms::form> forms[] = {
		std::nullopt,
		log_forms::form::dmesg,
		log_forms::form::dmesg_ctime,
		log_forms::form::journal,
		log_forms::form::force_prefix,
		log_forms::form::console,
	};
	const std::optional<log_forms::form> form = forms[form_byte % std::size(forms)];
	// These two print a record's further lines as any other line.
	const bool marked =
		form != log_forms::form::force_prefix && form != log_forms::form::console;
	unsure |= !marked;
	std::string log;
	for (const std::string &line : logged)
		log += line + "\n";
	if (form)
		log = log_forms::print(logged, *form);

	// The lines as the converter reads them.
	std::vector<std::string> read;
	std::istringstream read_in(log);
	for (const from_log::log_record &r : from_log::read_log(read_in).records)
		read.push_back(from_log::as_logged(from_log::parse_message(r)));

	// The script is played to check it; comments are all it gains after.
	std::vector<std::string> replayed;
	std::istringstream log_in(log);
	std::string text;
	const from_log::plan script = from_log::convert(
		log_in,
		[&](const std::string &text) {
			const std::string output = play_on_host(text, &malformed);
			replayed = driver_lines(output);
			return output;
		},
		&text);
	// A finding shows the scenario, its log and the script.
	auto holds = [&](bool truth) {
		if (!truth)
			std::fprintf(stderr, "scenario:\n%slog:\n%sscript:\n%s", scenario.c_str(),
				     log.c_str(), text.c_str());
		return truth;
	};
	FUZZ_CHECK(holds(script.lines == read.size()));
	FUZZ_CHECK(holds(!marked || read == logged));
	FUZZ_CHECK(holds(!malformed));
	const std::vector<std::string> lines = split_lines(text);
	bool guessed = false; // a comment above the command says so
	for (const std::string &line : lines) {
		if (!line.empty() && line[0] == '#') {
			guessed |= line.rfind("# guessed: ", 0) == 0;
			continue;
		}
		FUZZ_CHECK(holds(guessed || (line != "fault kzalloc" && line != "logmask 0")));
		guessed = false;
	}
	if (!unsure) {
		FUZZ_CHECK(holds(!script.not_understood && !script.not_reconstructable &&
				 !script.replay_additions));
		FUZZ_CHECK(holds(replayed == logged));
		return 0;
	}

	// What the script lists: lines of the log by number, lines of the replay.
	std::vector<std::string> expected, added;
	std::vector<std::string> listed;
	unsigned additions = 0;
	for (std::size_t i = 0; i + 1 < lines.size(); i++) {
		if (lines[i].rfind("# Line ", 0) == 0 &&
		    lines[i].find(" of the log, not ") != std::string::npos) {
			listed.push_back(lines[i + 1].substr(4));
		} else if (lines[i] == "# A line the replay adds:") {
			added.push_back(lines[i + 1].substr(4));
			additions++;
		} else if (lines[i] == "# A line that the log lacks, as the replay logs it:") {
			added.push_back(lines[i + 1].substr(4));
		}
	}
	FUZZ_CHECK(holds(listed.size() == script.not_understood + script.not_reconstructable));
	FUZZ_CHECK(holds(additions == script.replay_additions));
	expected = read;
	for (const std::string &line : listed) {
		auto at = std::find(expected.begin(), expected.end(), line);
		FUZZ_CHECK(holds(at != expected.end()));
		expected.erase(at);
	}
	expected.insert(expected.end(), added.begin(), added.end());
	std::sort(expected.begin(), expected.end());
	std::sort(replayed.begin(), replayed.end());
	FUZZ_CHECK(holds(expected == replayed));
	return 0;
}
