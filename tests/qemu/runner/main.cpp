// SPDX-License-Identifier: GPL-2.0
// battct-krun: plays scenario scripts against the driver in a running
// kernel, printing what battct-sim prints for the same scripts, and runs a
// boot's tests there.
//
//   battct-krun [--node NAME]... MODULE.ko SCRIPT...
//        play the scripts in order in this kernel ("-": standard input);
//        --node declares a node of the booted tree that no "node" line
//        declares (a board's)
//   battct-krun --ktap --modules DIR [--node NAME]... TEST...
//        run the tests as harness.h says, printing KTAP, each TEST named as
//        the host names it: "--script NAME SCRIPT EXPECTED STATUS"
//        (compared with the file EXPECTED and the exit status STATUS) or
//        "--stage NAME PROGRAM"; DIR holds the driver's and the stand-ins'
//        .ko files
//   battct-krun --chaos SECONDS --modules DIR [--node NAME]...
//        the chaos stage's run on the board's nodes (chaos.h), with the
//        stand-ins loaded and the driver not
//   battct-krun --load DIR
//        load the stand-ins and the driver from DIR
//   battct-krun --reports LOG
//        print the lines of a kernel log (dmesg's) that report a fault as
//        the tests' log scan reads them (reports.h); exit status 1 if any
//   battct-krun --plan SCRIPT...
//        on the build machine: for each script, a line "script SCRIPT",
//        its nodes ("node NAME COMPATIBLE [ROLE]" lines), then "skip:
//        REASON" when the kernel cannot play it
//   battct-krun --print-config
//        on the build machine: the names and lists that it and the guest's
//        shell files need, as shell assignments (NAME='VALUE')
// Exit status of a play as battct-sim's: 0 ran, 2 a line was malformed, 1
// failure; of --ktap, 0 when the boot passed; of --reports, 0 when the log
// reports nothing, 2 when it cannot be read.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "battct/battct_core.h"
#include "battct/battct_standins.h"
#include "chaos.h"
#include "harness.h"
#include "kernel_backend.h"
#include "modules.h"
#include "plan_backend.h"
#include "play.h"
#include "reports.h"
#include "script.h"

namespace {

const char kUsage[] =
	"usage: battct-krun [--node NAME]... MODULE.ko SCRIPT...\n"
	"       battct-krun --ktap --modules DIR [--node NAME]...\n"
	"           (--script NAME SCRIPT EXPECTED STATUS | --stage NAME PROGRAM)...\n"
	"       battct-krun --chaos SECONDS --modules DIR [--node NAME]...\n"
	"       battct-krun --load DIR\n"
	"       battct-krun --reports LOG\n"
	"       battct-krun --plan SCRIPT...\n"
	"       battct-krun --print-config\n";

int plan_script(const std::string &path)
{
	std::ifstream in(path);
	if (!in) {
		std::cerr << "battct-krun: cannot open " << path << "\n";
		return 1;
	}
	plan_backend backend;
	std::ostringstream discarded;
	scenario::engine engine(backend, discarded);
	engine.run(in, path);
	std::cout << "script " << path << "\n";
	for (const plan_backend::node &n : backend.nodes()) {
		std::cout << "node " << n.name << " " << n.compatible;
		if (n.role)
			std::cout << " " << *n.role;
		std::cout << "\n";
	}
	if (!backend.skip_reason().empty())
		std::cout << "skip: " << backend.skip_reason() << "\n";
	return 0;
}

int plan(const std::vector<std::string> &scripts)
{
	for (const std::string &path : scripts)
		if (const int status = plan_script(path))
			return status;
	return 0;
}

int reports(const char *path)
{
	std::ifstream in(path);
	if (!in) {
		std::cerr << "battct-krun: cannot open " << path << "\n";
		return 2;
	}
	report_reader reader(modules::ours());
	bool found = false;
	const auto print = [&](const std::vector<shown_line> &lines) {
		for (const shown_line &line : lines) {
			if (line.failure)
				std::cout << line.text << "\n";
			found = found || line.failure;
		}
	};
	for (std::string line; std::getline(in, line);)
		print(reader.take(line));
	print(reader.end());
	return found ? 1 : 0;
}

std::string joined(const std::vector<std::string> &list, const char *separator)
{
	std::string text;
	for (const std::string &word : list)
		text += (text.empty() ? "" : separator) + word;
	return text;
}

int print_config()
{
#define BATTCT_FILE_NAME(name, mode, id) #name,
	const std::vector<std::string> files = {SH_BATTCT_SYSFS_FILES(BATTCT_FILE_NAME)};
#undef BATTCT_FILE_NAME
#define BATTCT_OP_NAME(slot) #slot,
	const std::vector<std::string> operations = {SH_BATTCT_CHECKER_OPS(BATTCT_OP_NAME)};
#undef BATTCT_OP_NAME
	std::vector<std::string> verdicts;
	for (int32_t verdict = KEY_PASS; verdict <= KEY_NOT_READ; verdict++)
		verdicts.push_back(std::to_string(verdict) + "=" + scenario::verdict_name(verdict));
	const std::pair<const char *, std::string> config[] = {
		{"module", SH_BATTCT_MODULE_NAME},
		{"standins", joined(modules::standins(), " ")},
		{"files", joined(files, " ")},
		{"operations", joined(operations, " ")},
		{"glink_default_failure", std::to_string(BATTCT_GLINK_DEFAULT_FAILURE)},
		{"devices", kernel_paths::devices},
		{"driver", kernel_paths::driver},
		{"checker", kernel_paths::checker},
		{"glink", kernel_paths::glink},
		{"reports", joined(report_marks(), "|")},
		{"verdicts", joined(verdicts, " ")},
	};
	for (const auto &[name, value] : config)
		std::cout << name << "='" << value << "'\n";
	return 0;
}

int load(const std::string &dir)
{
	std::string why = modules::load_standins(dir);
	if (why.empty())
		why = modules::load(dir + "/" SH_BATTCT_MODULE_NAME ".ko");
	if (!why.empty())
		std::cerr << "battct-krun: " << why << "\n";
	return why.empty() ? 0 : 1;
}

// --chaos SECONDS --modules DIR [--node NAME]...
int chaos(const std::vector<std::string> &args)
{
	chaos_plan plan{0, args[3], {}};
	std::size_t i = 4;
	for (; i + 1 < args.size() && args[i] == "--node"; i += 2)
		plan.board.push_back(args[i + 1]);
	if (i != args.size() || args[1].empty() || args[1].size() > 6 ||
	    args[1].find_first_not_of("0123456789") != std::string::npos) {
		std::cerr << kUsage;
		return 1;
	}
	plan.seconds = unsigned(std::stoul(args[1]));
	return run_chaos(plan);
}

} // namespace

int main(int argc, char **argv)
{
	const std::vector<std::string> args(argv + 1, argv + argc);
	if (args.size() >= 2 && args[0] == "--plan")
		return plan(std::vector<std::string>(args.begin() + 1, args.end()));
	if (args.size() == 2 && args[0] == "--reports")
		return reports(argv[2]);
	if (args.size() == 1 && args[0] == "--print-config")
		return print_config();
	if (args.size() == 2 && args[0] == "--load")
		return load(args[1]);
	std::size_t i = 0;
	boot_plan boot;
	if (args.size() >= 4 && args[0] == "--chaos" && args[2] == "--modules")
		return chaos(args);
	const bool ktap = args.size() >= 3 && args[0] == "--ktap" && args[1] == "--modules";
	if (ktap) {
		boot.modules = args[2];
		i = 3;
	}
	for (; i + 1 < args.size() && args[i] == "--node"; i += 2)
		boot.board.push_back(args[i + 1]);
	if (ktap) {
		while (i < args.size()) {
			const bool script = args[i] == "--script";
			const std::size_t words = script ? 4 : args[i] == "--stage" ? 2 : 0;
			if (!words || i + words >= args.size() ||
			    (script &&
			     args[i + 4].find_first_not_of("0123456789") != std::string::npos)) {
				std::cerr << kUsage;
				return 1;
			}
			test_case test{args[i + 1], args[i + 2], "", 0};
			if (script) {
				test.expected = args[i + 3];
				test.status = std::stoi(args[i + 4]);
			}
			boot.tests.push_back(test);
			i += words + 1;
		}
		return run_boot(boot);
	}
	if (args.size() - i < 2 || args[i][0] == '-') {
		std::cerr << kUsage;
		return 1;
	}
	std::string why;
	const int status = play(args[i], boot.board, {args.begin() + long(i) + 1, args.end()},
				std::cout, &why);
	std::cout.flush();
	if (!why.empty())
		std::cerr << "battct-krun: " << why << "\n";
	return status;
}
