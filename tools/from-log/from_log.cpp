// SPDX-License-Identifier: GPL-2.0
#include "from_log.h"

#include <fstream>
#include <iostream>

#include "battct/battct_core.h"
#include "log_reader.h"
#include "reconstruct.h"

namespace from_log {

// Turns a kernel log into a scenario script in three steps: read_log() picks out the driver's
// records, parse_message() interprets each one, and reconstruct() builds the script and checks it
// with the play callback. The output is opened only after all of that has succeeded, so a failed
// conversion leaves an existing file untouched.
int run(const std::string &path, const std::string &output_path, const replay &play,
	std::ostream &err)
{
	const std::string name = path == "-" ? "standard input" : path;
	std::ifstream file;
	if (path != "-") {
		file.open(path);
		if (!file) {
			err << "battct-sim: cannot open " << path << "\n";
			return 1;
		}
	}
	const log_reading reading = read_log(path == "-" ? std::cin : file);
	if (reading.records.empty()) {
		err << "battct-sim: " << name
		    << ": no line of the driver (tag " SH_BATTCT_LOG_TAG ") in the log\n";
		return 2;
	}
	std::vector<message> messages;
	for (const log_record &r : reading.records)
		messages.push_back(parse_message(r));
	script s;
	try {
		// Replays the script through play; an exception from it ends the run with status 1 and no
		// script written.
		s = reconstruct(messages, reading.transcript_copies, play);
	} catch (const std::exception &e) {
		err << "battct-sim: " << name << ": the script's check failed: " << e.what()
		    << "\n";
		return 1;
	}

	if (output_path.empty()) {
		std::cout << s.text << std::flush;
	} else {
		std::ofstream out(output_path);
		// The flush is part of the test, so that an error which shows only when the buffer is
		// written out, such as a full disk, is noticed.
		if (!(out << s.text << std::flush)) {
			err << "battct-sim: cannot write " << output_path << "\n";
			return 1;
		}
	}
	// A notice only: the script has been written and the status stays 0.
	if (s.not_understood || s.not_reconstructable || s.replay_additions)
		err << "battct-sim: " << name << ": " << s.not_understood
		    << " lines of the driver not understood, " << s.not_reconstructable
		    << " not reconstructable, " << s.replay_additions
		    << " added by the replay; listed as comments in the script\n";
	return 0;
}

const char *help()
{
	return R"(from a kernel log:
  --from-log LOG  write the script that replays LOG ('-': stdin), a kernel log
                  as dmesg (with or without timestamps, -r), journalctl -k or a
                  console has it, other drivers' lines among the driver's;
                  exit status 2 when it holds no line of the driver
  -o FILE         write that script to FILE instead of stdout
  replaying a field log on the host:
    dmesg > field.log
    battct-sim --from-log field.log > field.scn && battct-sim field.scn
)";
}

} // namespace from_log
