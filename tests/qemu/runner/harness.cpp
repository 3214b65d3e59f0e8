// SPDX-License-Identifier: GPL-2.0
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "battct/battct_core.h"
#include "ktap_output.h"
#include "modules.h"
#include "play.h"
#include "report_scan.h"

namespace {

// Starts as passed. A skipped test keeps ok true and differs only by its reason.
struct result {
	bool ok = true;
	std::string reason; // after "#": a SKIP directive, or why it failed
	std::vector<std::string> diagnostics;

	// The first failure keeps its reason, as later ones are often its consequences. A SKIP reason
	// is replaced, because ok is still true then.
	void fail(const std::string &why)
	{
		if (ok)
			reason = why;
		ok = false;
	}
};

std::string read_text(const std::string &path, bool *found)
{
	std::ifstream in(path);
	std::ostringstream text;
	// An empty file sets the fail bit of text, not of in, so it still counts as found; a file that
	// cannot be opened leaves in failed.
	text << in.rdbuf();
	*found = bool(in);
	return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// What differs between the expected lines and the got ones, as "-" and "+"
// lines with one line of context, at most kMaxDiff lines. The common head
// and tail are set aside first, so the table covers only what differs.
const std::size_t kMaxDiff = 40;
std::vector<std::string> diff(const std::vector<std::string> &want,
			      const std::vector<std::string> &got)
{
	std::size_t head = 0, tail = 0;
	while (head < want.size() && head < got.size() && want[head] == got[head])
		head++;
	// Taking head off both sizes keeps a line from being counted twice. With want a, b and got a,
	// b, b, head is 2 and tail stays 0, which leaves n = 0 and m = 1 and shows "+b" after the
	// context line " b".
	while (tail < want.size() - head && tail < got.size() - head &&
	       want[want.size() - 1 - tail] == got[got.size() - 1 - tail])
		tail++;
	const std::size_t n = want.size() - head - tail, m = got.size() - head - tail;
	// common[i][j]: the longest common subsequence of want's and got's rest from i and j.
	std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1));
	// Filled from the end, as each cell needs its neighbours at i + 1 and j + 1; the extra row and
	// column stay zero.
	for (std::size_t i = n; i-- > 0;)
		for (std::size_t j = m; j-- > 0;)
			common[i][j] = want[head + i] == got[head + j]
					       ? common[i + 1][j + 1] + 1
					       : std::max(common[i + 1][j], common[i][j + 1]);
	std::vector<std::string> lines = {"@@ line " + std::to_string(head + 1) + " @@"};
	if (head)
		lines.push_back(" " + want[head - 1]);
	// A tie goes to the "-" side, so x replaced by y gives "-x" and then "+y". The header and the
	// context line count towards kMaxDiff.
	for (std::size_t i = 0, j = 0; (i < n || j < m) && lines.size() < kMaxDiff;) {
		if (i < n && j < m && want[head + i] == got[head + j]) {
			lines.push_back(" " + want[head + i]);
			i++, j++;
		} else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
			lines.push_back("-" + want[head + i++]);
		} else {
			lines.push_back("+" + got[head + j++]);
		}
	}
	if (tail && lines.size() < kMaxDiff)
		lines.push_back(" " + want[want.size() - tail]);
	return lines;
}

result scenario(const boot_plan &plan, const test_case &script)
{
	result r;
	std::ostringstream got;
	std::string why;
	const int status = play(plan.modules + "/" SH_BATTCT_MODULE_NAME ".ko", plan.board,
				{script.path}, got, &why);
	if (!why.empty())
		r.fail(why);
	bool found;
	const std::string want = read_text(script.expected, &found);
	if (!found) {
		r.fail("no " + script.expected);
	} else if (got.str() != want) {
		r.fail("output differs from " + script.expected);
		r.diagnostics = diff(lines_of(want), lines_of(got.str()));
	}
	if (status != script.status)
		r.fail("exit status " + std::to_string(status) + ", expected " +
		       std::to_string(script.status));
	return r;
}

// Runs a stage's program, showing each line of its output as it comes.
result stage(ktap_output &out, const std::string &program)
{
	result r;
	int pipefd[2];
	if (pipe2(pipefd, O_CLOEXEC)) {
		r.fail("cannot make a pipe");
		return r;
	}
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(pipefd[1], STDOUT_FILENO);
		dup2(pipefd[1], STDERR_FILENO);
		execl(program.c_str(), program.c_str(), nullptr);
		_exit(127);
	}
	close(pipefd[1]);
	std::string last;
	if (FILE *in = fdopen(pipefd[0], "r")) {
		char *line = nullptr;
		std::size_t size = 0;
		for (ssize_t n; (n = getline(&line, &size, in)) > 0;) {
			last.assign(line, std::size_t(n) - (line[n - 1] == '\n'));
			out.diagnostic(last);
		}
		free(line);
		fclose(in);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) < 0)
		r.fail("cannot run " + program);
	else if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
		r.reason = "SKIP " + last;
	else if (!WIFEXITED(status))
		r.fail("killed by signal " + std::to_string(WTERMSIG(status)));
	else if (WEXITSTATUS(status))
		r.fail("exit status " + std::to_string(WEXITSTATUS(status)));
	return r;
}

result run_test(ktap_output &out, const boot_plan &plan, const test_case &test)
{
	result r;
	if (const std::string why = modules::load_standins(plan.modules); !why.empty())
		r.fail(why);
	else if (!test.expected.empty())
		r = scenario(plan, test);
	else
		r = stage(out, test.path);
	if (const std::string why = modules::unload_all(); !why.empty()) {
		r.fail("a module does not unload");
		r.diagnostics.push_back(why);
	}
	return r;
}

// kmemleak reports an object only to a scan that starts 5 s after its
// allocation: the second scan starts that long after the last unload.
std::vector<std::string> leaks()
{
	const std::string kmemleak = "/sys/kernel/debug/kmemleak";
	if (access(kmemleak.c_str(), F_OK))
		return {};
	// Taken before the first scan, so the time that scan needs counts towards the five seconds.
	const auto first = std::chrono::steady_clock::now();
	// The temporary stream is closed at the end of the statement, which sends the command before
	// the wait starts.
	std::ofstream(kmemleak) << "scan";
	std::this_thread::sleep_until(first + std::chrono::seconds(5));
	std::ofstream(kmemleak) << "scan";
	bool found;
	return lines_of(read_text(kmemleak, &found));
}

} // namespace

int run_boot(const boot_plan &plan)
{
	ktap_output out;
	out.line("KTAP version 1");
	out.line("1.." + std::to_string(plan.tests.size()));
	unsigned passed = 0, failed = 0, skipped = 0;
	std::vector<std::string> held;   // the boot's own diagnostics, shown after its tests
	std::vector<std::string> errors; // the boot's failures outside its tests
	const auto outside = [&](report_scan::stretch s, const std::string &when) {
		held.insert(held.end(), s.held.begin(), s.held.end());
		if (s.failed)
			errors.push_back("kernel report " + when);
	};
	try {
		report_scan scan(out);
		outside(scan.sync(!plan.tests.empty()), "before the first test");
		for (std::size_t i = 0; i < plan.tests.size(); i++) {
			result r = run_test(out, plan, plan.tests[i]);
			if (scan.sync(i + 1 < plan.tests.size()).failed)
				r.fail("kernel report");
			for (const std::string &line : r.diagnostics)
				out.diagnostic(line);
			out.line((r.ok ? "ok " : "not ok ") + std::to_string(i + 1) + " " +
				 plan.tests[i].name + (r.reason.empty() ? "" : " # " + r.reason));
			(!r.ok ? failed : r.reason.starts_with("SKIP") ? skipped : passed)++;
		}
		const std::vector<std::string> leaked = leaks();
		for (const std::string &line : leaked)
			held.push_back("kmemleak: " + line);
		if (!leaked.empty())
			errors.push_back("memory leaks");
		outside(scan.sync(false), "after the last test");
	} catch (const std::exception &e) {
		errors.push_back(std::string("battct-krun: ") + e.what());
	}
	for (const std::string &line : held)
		out.diagnostic(line);
	for (const std::string &error : errors)
		out.diagnostic("error: " + error);
	out.diagnostic("Totals: pass:" + std::to_string(passed) + " fail:" +
		       std::to_string(failed) + " xfail:0 xpass:0 skip:" + std::to_string(skipped) +
		       " error:" + std::to_string(errors.size()));
	return failed || !errors.empty() ? 1 : 0;
}
