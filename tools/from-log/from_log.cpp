// SPDX-License-Identifier: GPL-2.0
#include "from_log.h"

#include <fstream>
#include <iostream>

#include "battct/battct_core.h"
#include "messages.h"
#include "records.h"
#include "search.h"
#include "writer.h"

namespace from_log {

// Turns a kernel log into a scenario script in one pass: the log's records become messages, the
// messages a plan, and the plan the script's text. The plan carries the counts that run uses to
// choose its exit status and to word its warning. A log that yields no message gives an empty plan
// and leaves script untouched.
plan convert(std::istream &in, const replay &play, std::string *script)
{
	const log_reading reading = read_log(in);
	std::vector<message> messages;
	for (const log_record &r : reading.records)
		messages.push_back(parse_message(r));
	if (messages.empty())
		return {};
	plan p = reconstruct(messages);
	p.transcript_copies = reading.transcript_copies;
	// Checking comes before writing, so that whatever the check records in the plan can reach the
	// script.
	if (play)
		check_replay(p, messages, play);
	*script = write_script(p);
	return p;
}

int run(std::istream &in, const std::string &name, const std::string &output_path,
	const replay &play, std::ostream &err)
{
	std::string script;
	plan p;
	try {
		p = convert(in, play, &script);
	} catch (const std::exception &e) {
		// The output file is not open yet, so a failure here leaves an existing one as it was.
		err << "battct-sim: " << name << ": the script's check failed: " << e.what()
		    << "\n";
		return 1;
	}
	if (!p.lines) {
		err << "battct-sim: " << name
		    << ": no line of the driver (tag " SH_BATTCT_LOG_TAG ") in the log\n";
		return 2;
	}

	if (output_path.empty()) {
		std::cout << script << std::flush;
	} else {
		std::ofstream out(output_path);
		// One test covers a failed open and a failed write; without the flush, an error on
		// buffered text would show only after it.
		if (!(out << script << std::flush)) {
			err << "battct-sim: cannot write " << output_path << "\n";
			return 1;
		}
	}
	// These only warn: the script is written by now and the status stays 0.
	if (p.not_understood || p.not_reconstructable || p.replay_additions || p.guesses())
		err << "battct-sim: " << name << ": " << p.not_understood
		    << " lines of the driver not understood, " << p.not_reconstructable
		    << " not reconstructable, " << p.replay_additions
		    << " added by the replay, listed as comments in the script; " << p.guesses()
		    << " guessed, each marked \"# guessed:\"\n";
	return 0;
}

const char *help()
{
	return R"(from a kernel log:
  --from-log LOG  write the script that replays LOG ('-': stdin), a kernel log
                  as dmesg prints it (with or without timestamps, -T, -r, -x,
                  --force-prefix), busybox's dmesg, journalctl -k or a serial
                  console, other drivers' lines among the driver's; what the
                  log does not show but its lines need is marked "# guessed:";
                  exit status 2 when it holds no line of the driver
  -o FILE         write that script to FILE instead of stdout
  replaying a field log on the host:
    dmesg > field.log
    battct-sim --from-log field.log > field.scn && battct-sim field.scn
)";
}

} // namespace from_log
