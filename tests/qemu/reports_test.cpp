// SPDX-License-Identifier: GPL-2.0
// The guest's reading of kernel reports (runner/reports.h): which lines fail
// a test, and KCSAN reports judged whole by whose frames they hold.
#include "reports.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// The modules that read() hands to the reader unless a test names others. A race fails when a
// frame carries one of these names in brackets and is only noted when none does.
const std::vector<std::string> kOurs = {"pavex_sh366003_battct", "tolvane_oem_glink",
					"pavex_batt_aut_checker", "power_dts", "libc_sec_dlkm"};

// Parentheses matter here: braces would pick the list of characters and give a two-character
// string. The samples below are built from this rule, so it has to be defined before them.
const std::string kRule(66, '=');

// A report of a race wholly inside the printk ring buffer.
const std::string kKernelOnly = kRule + R"(
BUG: KCSAN: data-race in desc_read / prb_reserve

write to 0xffffffc00a1b2c38 of 8 bytes by task 58 on cpu 1:
 prb_reserve+0x6c8/0xa40
 vprintk_store+0x1f0/0x6c0
 _printk+0x6c/0x90

read to 0xffffffc00a1b2c38 of 8 bytes by task 61 on cpu 3:
 desc_read+0x58/0x1a0
 devkmsg_read+0x1a0/0x3a0

value changed: 0x00000001000001a2 -> 0x00000001000001a3

Reported by Kernel Concurrency Sanitizer on:
CPU: 3 PID: 61 Comm: dd Not tainted 6.1.195 #1
Hardware name: linux,dummy-virt (DT)
)" + kRule + "\n";

// Ours only in the second access.
const std::string kOursSecond = kRule + R"(
BUG: KCSAN: data-race in kernfs_fop_read_iter / sh_battct_read_ic_type

read to 0xffffff8003c4a210 of 4 bytes by task 90 on cpu 0:
 kernfs_fop_read_iter+0x1a4/0x2c0
 vfs_read+0x1e8/0x2a0

write to 0xffffff8003c4a210 of 4 bytes by task 91 on cpu 2:
 sh_battct_read_ic_type+0x98/0x160 [pavex_sh366003_battct]
 dev_attr_show+0x38/0x90

Reported by Kernel Concurrency Sanitizer on:
CPU: 2 PID: 91 Comm: cat Tainted: G           O       6.1.195 #1
)" + kRule + "\n";

// A stand-in's, with one known access.
const std::string kStandinUnknownOrigin = kRule + R"(
BUG: KCSAN: data-race in tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]

race at unknown origin, with read to 0xffffffc001234560 of 4 bytes by task 77 on cpu 1:
 tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]

Reported by Kernel Concurrency Sanitizer on:
CPU: 1 PID: 77 Comm: cat Tainted: G           O       6.1.195 #1
)" + kRule + "\n";

// The texts that the reader gave back, split by their failure flag. Order is kept within each
// list, not between the two.
struct read_log {
	std::vector<std::string> failures, notes;
};

// Reads the text as one stretch, the rule lines above the titles (which
// open no report by themselves) included.
read_log read(const std::string &text, const std::vector<std::string> &modules = kOurs)
{
	// A new reader for each call, so no report left open by one text can swallow the lines of the
	// next.
	report_reader reader(modules);
	read_log got;
	// The reader answers with a list because a race is judged whole: a line may yield nothing yet,
	// or release several lines at once.
	const auto keep = [&](const std::vector<shown_line> &lines) {
		for (const shown_line &line : lines)
			(line.failure ? got.failures : got.notes).push_back(line.text);
	};
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		keep(reader.take(line));
	// A race without its closing rule is still undecided when the text runs out, so what the
	// reader returns here has to be kept too.
	keep(reader.end());
	return got;
}

// Notes do not count, so a race of the kernel's own gives false here just as a quiet text does.
bool fails(const std::string &text)
{
	return !read(text).failures.empty();
}

// The report's lines from its title on: the rule above it is no line of it.
std::vector<std::string> from_title(const std::string &report)
{
	std::vector<std::string> lines;
	// Skips the first line only; the closing rule stays as the last line, since the reader returns
	// it with the report.
	std::istringstream in(report.substr(report.find('\n') + 1));
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

TEST(KernelReports, EachMarkOpensAReportThatTheLaterLinesFollow)
{
	// The mark stands in the middle of its line, so it must be found anywhere in it. The quiet
	// line before it must appear in neither list.
	for (const std::string &mark : report_marks()) {
		const read_log got = read("quiet line\nsomething " + mark + " here\nnext line\n");
		EXPECT_EQ(got.failures,
			  (std::vector<std::string>{"something " + mark + " here", "next line"}))
			<< mark;
		EXPECT_TRUE(got.notes.empty()) << mark;
	}
	// Case matters: the lower-case kfence: and bug of harmless messages open nothing, whereas
	// KFENCE: does.
	EXPECT_FALSE(fails("kfence: initialized - using 2097152 bytes\nbug fixed\n"));
}

TEST(KernelReports, ATrapUbsanAndKfenceAreReports)
{
	// Each line goes to its own reader, so it has to open a report by itself and cannot pass as
	// the continuation of another.
	EXPECT_TRUE(fails("Internal error: BRK handler: 00000000f2005512 [#1] PREEMPT SMP\n"));
	EXPECT_TRUE(fails("UBSAN: array-index-out-of-bounds in driver/x.cpp:12:5\n"));
	EXPECT_TRUE(fails("KFENCE: out-of-bounds read in sh_battct_read_sn+0x1c/0x180\n"));
}

TEST(KernelReports, AFailedAllocationWhileResolvingASymbolIsNoMissingSymbol)
{
	// -12 is ENOMEM, which says nothing about whether the symbol exists; -2 is ENOENT, a symbol
	// that really is missing.
	EXPECT_FALSE(fails("m: Unknown symbol kfree (err -12)\n"));
	EXPECT_EQ(read("m: Unknown symbol kfree (err -2)\n").failures.size(), 1u);
	// Nor does it hide a report after it.
	EXPECT_EQ(read("m: Unknown symbol kfree (err -12)\nOops: 0000\n").failures,
		  (std::vector<std::string>{"Oops: 0000"}));
}

TEST(KernelReports, AStretchEndsTheReport)
{
	// Drives the reader directly, because read() calls end() only after its last line and this
	// test needs a line after it.
	report_reader reader(kOurs);
	EXPECT_EQ(reader.take("WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59").size(), 1u);
	EXPECT_EQ(reader.take("Call trace:").size(), 1u);
	// Both lines were already returned by take(), so end() has nothing to add; it only stops the
	// next line from following the warning.
	EXPECT_TRUE(reader.end().empty());
	EXPECT_TRUE(reader.take("a quiet line").empty());
}

TEST(KernelReports, TheKernelsOwnRaceIsANote)
{
	// The closing rule ends a noted race, so the line after it is in neither list.
	const read_log got = read("before\n" + kKernelOnly + "after\n");
	EXPECT_TRUE(got.failures.empty());
	EXPECT_EQ(got.notes, from_title(kKernelOnly));
}

TEST(KernelReports, AFrameOfOursInEitherAccessMakesTheRaceOurs)
{
	// The first race has our frame in its second access, the second in the only access it knows.
	const read_log got = read(kOursSecond + kStandinUnknownOrigin);
	EXPECT_TRUE(got.notes.empty());
	std::vector<std::string> want = from_title(kOursSecond);
	// A failure opens the report: the rule above the next title follows it.
	want.push_back(kRule);
	for (const std::string &line : from_title(kStandinUnknownOrigin))
		want.push_back(line);
	EXPECT_EQ(got.failures, want);
}

TEST(KernelReports, AReorderedAccessOfOursCounts)
{
	std::string reordered = kKernelOnly;
	// The newline is part of the searched text, so the insertion lands at the start of the next
	// line, still inside the first access.
	const std::string at = " _printk+0x6c/0x90\n";
	reordered.insert(reordered.find(at) + at.size(),
			 "  |\n  +-> reordered to: sh_battct_read_sn+0x1c/0x180 "
			 "[pavex_sh366003_battct]\n");
	// Every other frame is the kernel's, so the reordered line alone turns the whole report into a
	// failure.
	EXPECT_EQ(read(reordered).failures, from_title(reordered));
}

TEST(KernelReports, AnotherModulesRaceIsNotOurs)
{
	std::string other = kOursSecond;
	const std::string ours = "[pavex_sh366003_battct]";
	// The new name begins with one of ours, so a match on the prefix would wrongly claim this
	// race; the bracketed name must match whole.
	other.replace(other.find(ours), ours.size(), "[pavex_sh366003_battct_extra]");
	EXPECT_FALSE(fails(other));
	EXPECT_EQ(read(other, {"pavex_sh366003_battct_extra"}).failures.size(),
		  from_title(other).size());
}

TEST(KernelReports, ARaceCutShortIsOurs)
{
	// Leaves the title and the first access, with kernel frames only. The missing half could have
	// held ours, so the doubt counts as a failure.
	const std::string cut = kKernelOnly.substr(0, kKernelOnly.find("read to"));
	const read_log got = read("before\n" + cut);
	EXPECT_TRUE(got.notes.empty());
	EXPECT_EQ(got.failures, from_title(cut));
}

TEST(KernelReports, OtherReportsAroundARaceStillFail)
{
	// The noted race must be closed by its rule, or the KASAN line would be taken as part of it
	// and lost among the notes.
	const read_log got = read(kKernelOnly + "BUG: KASAN: use-after-free in sh_battct_remove\n");
	EXPECT_EQ(got.notes, from_title(kKernelOnly));
	EXPECT_EQ(got.failures,
		  (std::vector<std::string>{"BUG: KASAN: use-after-free in sh_battct_remove"}));
}

} // namespace
