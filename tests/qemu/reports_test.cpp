// SPDX-License-Identifier: GPL-2.0
// The guest's reading of kernel reports (runner/reports.h): which lines fail
// a test, each kind of report by the first line that the kernel prints for
// it, and KCSAN reports judged by the code that made each access.
#include "reports.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

namespace {

// The modules that read() hands to the reader unless a test names others. A race fails when a
// frame carries one of these names in brackets and is only noted when none does.
const std::vector<std::string> kOurs = {"pavex_sh366003_battct", "tolvane_oem_glink",
					"pavex_batt_aut_checker", "power_dts", "libc_sec_dlkm"};

// Parentheses matter here: braces would pick the list of characters and give a two-character
// string. The samples below are built from this rule, so it has to be defined before them.
const std::string kRule(66, '=');

// A report that the kcsan kernel printed, in reports/ (a kernel record per line).
std::string printed(const std::string &name)
{
	std::ifstream in(std::string(BATTCT_KERNEL_REPORTS) + "/" + name);
	std::ostringstream text;
	text << in.rdbuf();
	if (text.str().empty())
		ADD_FAILURE() << "cannot read reports/" << name;
	return text.str();
}

// Races of the kernel's own: the arm64 context switch inside the driver's
// sysfs_remove_group() against a page fault, and printk's ring buffer
// against vsprintf's string() writing a record that the driver's log call
// began.
const std::string &context_switch()
{
	static const std::string text = printed("kcsan-context-switch-under-sysfs-remove.txt");
	return text;
}
const std::string &ring_buffer()
{
	static const std::string text = printed("kcsan-printk-ring-buffer-through-driver-log.txt");
	return text;
}
// A race of ours: a counter planted in sh_battct_sysfs_show(), written by
// concurrent readers without a lock.
const std::string &planted_counter()
{
	static const std::string text = printed("kcsan-ours-counter-in-show.txt");
	return text;
}

// A KCSAN report of a race between two stacks, printed as the kernel prints
// it: its title names the top frames, without their offsets (the second
// access's twice when the first has none).
std::string race(const std::vector<std::string> &first, const std::vector<std::string> &second)
{
	const auto function = [](const std::string &frame) {
		const std::size_t plus = frame.find("+0x");
		const std::size_t module = frame.find(" [");
		return frame.substr(0, plus) +
		       (module == std::string::npos ? "" : frame.substr(module));
	};
	const std::string &named = first.empty() ? second.front() : first.front();
	std::string text = kRule + "\nBUG: KCSAN: data-race in " + function(second.front()) +
			   " / " + function(named) + "\n\n";
	text += "write to 0xffffff8003c4a210 of 4 bytes by task 91 on cpu 2:\n";
	for (const std::string &frame : first)
		text += " " + frame + "\n";
	text += "\nread to 0xffffff8003c4a210 of 4 bytes by task 90 on cpu 0:\n";
	for (const std::string &frame : second)
		text += " " + frame + "\n";
	return text +
	       "\nvalue changed: 0x00000007 -> 0x00000008\n\n"
	       "Reported by Kernel Concurrency Sanitizer on:\n"
	       "CPU: 0 PID: 90 Comm: cat Tainted: G           O       6.1.197 #1\n"
	       "Hardware name: linux,dummy-virt (DT)\n" +
	       kRule + "\n";
}

// Stacks under the frames that a case puts on top.
const std::vector<std::string> kShow = {"sh_battct_sysfs_show+0x3f8/0x840 [pavex_sh366003_battct]",
					"dev_attr_show+0x40/0x84", "sysfs_kf_seq_show+0x100/0x1c0",
					"seq_read_iter+0x254/0x750", "vfs_read+0x208/0x300"};
const std::vector<std::string> kFault = {"do_page_fault+0x74/0x394",
					 "do_translation_fault+0xc8/0xdc", "do_mem_abort+0x58/0xe0",
					 "el0_da+0x30/0xd0"};

std::vector<std::string> on(std::vector<std::string> top, const std::vector<std::string> &stack)
{
	top.insert(top.end(), stack.begin(), stack.end());
	return top;
}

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

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
	const std::size_t at = text.find(what);
	EXPECT_NE(at, std::string::npos) << what;
	return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// The first line of each kind of report, as 6.1 prints it (the source that
// prints it in the comment).
const std::string kFirstLines[] = {
	// kernel/hung_task.c
	"INFO: task cat:90 blocked for more than 30 seconds.",
	// mm/kmemleak.c, after a scan and, verbose, for each object
	"kmemleak: 2 new suspected memory leaks (see /sys/kernel/debug/kmemleak)",
	"kmemleak: unreferenced object 0xffffff8004e1a400 (size 256):",
	// mm/kasan/report.c
	"BUG: KASAN: use-after-free in sh_battct_sysfs_show+0x3f8/0x840 [pavex_sh366003_battct]",
	// kernel/locking/lockdep.c
	"WARNING: possible circular locking dependency detected",
	// kernel/panic.c, WARN()
	"WARNING: CPU: 1 PID: 90 at lib/list_debug.c:59 __list_del_entry_valid+0xd4/0x100",
	// lib/ubsan.c
	"UBSAN: array-index-out-of-bounds in driver/sh366003_battct_prop.cpp:211:30",
	// mm/kfence/report.c
	"BUG: KFENCE: out-of-bounds read in sh_battct_read_sn+0x1c/0x180 [pavex_sh366003_battct]",
	// kernel/cfi.c
	"CFI failure at sh_battct_sysfs_show+0x40/0x840 [pavex_sh366003_battct] (target: "
	"battct_os_log+0x0/0x9c [pavex_sh366003_battct]; expected type: 0x4a1b2c3d)",
	// arch/arm64/mm/fault.c, then arm64's die() (arch/arm64/kernel/traps.c)
	"Unable to handle kernel NULL pointer dereference at virtual address 0000000000000008",
	"Internal error: Oops: 0000000096000005 [#1] PREEMPT SMP",
	// a trapping UBSAN check: arch/arm64/kernel/debug-monitors.c, then die()
	"Unexpected kernel BRK exception at EL1",
	"Internal error: BRK handler: 00000000f2005512 [#1] PREEMPT SMP",
	// lib/bug.c, kernel/sched/core.c
	"kernel BUG at lib/list_debug.c:59!",
	"BUG: sleeping function called from invalid context at kernel/locking/mutex.c:580",
	// lib/debugobjects.c
	"ODEBUG: free active (active state 0) object type: timer_list hint: "
	"process_timeout+0x0/0x10",
	// kernel/module/main.c
	"pavex_sh366003_battct: Unknown symbol tolvane_oem_glink_oem_get_prop (err -2)",
	// amd64: arch/x86/kernel/traps.c and dumpstack.c
	"general protection fault, probably for non-canonical address 0xdffffc0000000001: 0000 "
	"[#1] PREEMPT SMP KASAN NOPTI",
	"Oops: 0002 [#1] PREEMPT SMP NOPTI",
};

TEST(KernelReports, EachKindOpensOnTheFirstLineTheKernelPrints)
{
	for (const std::string &line : kFirstLines) {
		const read_log got = read("quiet line\n" + line + "\nnext line\n");
		EXPECT_EQ(got.failures, (std::vector<std::string>{line, "next line"})) << line;
		EXPECT_TRUE(got.notes.empty()) << line;
	}
	EXPECT_FALSE(fails("kfence: initialized - using 2097152 bytes for 255 objects at "
			   "0x(____ptrval____)-0x(____ptrval____)\n"
			   "kmemleak: Kernel memory leak detector initialized (mem pool "
			   "available: 15697)\nbug fixed\n"));
}

// A mark that no kernel line holds (misspelt, or of no kind the kernel
// prints) would let its reports pass.
TEST(KernelReports, EachMarkIsInALineTheKernelPrints)
{
	for (const std::string &mark : report_marks())
		EXPECT_TRUE(std::any_of(std::begin(kFirstLines), std::end(kFirstLines),
					[&](const std::string &line) {
						return line.find(mark) != std::string::npos;
					}))
			<< mark;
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

// Our functions called the code that raced, in both reports: the races are
// the kernel's, wherever our frames stand under the accessing function.
TEST(KernelReports, TheKernelsOwnRacesAreNotes)
{
	for (const std::string &report : {context_switch(), ring_buffer()}) {
		const read_log got = read("before\n" + report + "after\n");
		EXPECT_TRUE(got.failures.empty()) << report;
		EXPECT_EQ(got.notes, from_title(report));
	}
	EXPECT_TRUE(read(context_switch() + ring_buffer()).failures.empty());
}

TEST(KernelReports, ARaceOfOursFails)
{
	const read_log got = read("before\n" + planted_counter() + "after\n");
	EXPECT_TRUE(got.notes.empty());
	// A failure opens the stretch: the lines after it follow it.
	std::vector<std::string> want = from_title(planted_counter());
	want.push_back("after");
	EXPECT_EQ(got.failures, want);
}

TEST(KernelReports, ARaceIsJudgedByTheCodeThatMadeEachAccess)
{
	const std::string read_ic_type =
		"sh_battct_read_ic_type+0x98/0x160 [pavex_sh366003_battct]";
	const std::string log = "battct_os_log+0x74/0x9c [pavex_sh366003_battct]";
	const struct {
		const char *what;
		std::vector<std::string> first, second;
		bool ours;
	} cases[] = {
		{"both top frames ours", on({read_ic_type}, kShow), kShow, true},
		{"ours in the second access only", kFault, on({read_ic_type}, kShow), true},
		{"ours in the first access only", on({read_ic_type}, kShow), kFault, true},
		{"a stand-in's",
		 on({"tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]"}, kShow),
		 kFault, true},
		{"memcpy called by ours", on({"memcpy+0x1c0/0x230", log}, kShow), kFault, true},
		{"arm64's memcpy by its own name", on({"__pi_memcpy+0x1c0/0x230", log}, kShow),
		 kFault, true},
		{"memset, then memcpy, under ours",
		 on({"__memset+0x48/0x1c0", "__memcpy+0x10/0x230", log}, kShow), kFault, true},
		{"strscpy called by ours", on({"strscpy+0x88/0x140", log}, kShow), kFault, true},
		{"the sanitizers' own", on({"__tsan_memcpy+0x30/0x80", log}, kShow), kFault, true},
		{"KCSAN's runtime", on({"kcsan_setup_watchpoint+0x1f8/0x4a0", log}, kShow), kFault,
		 true},
		{"KASAN's runtime", on({"kasan_check_range+0x100/0x1c0", log}, kShow), kFault,
		 true},
		{"kernel code that ours called", kFault, on({"_printk+0x48/0x50", log}, kShow),
		 false},
		{"memcpy called by kernel code that ours called",
		 on({"memcpy+0x1c0/0x230", "seq_buf_printf+0x50/0xd0", log}, kShow), kFault, false},
		{"vsprintf's string() is no memory primitive",
		 on({"string+0x58/0x160", log}, kShow), kFault, false},
		{"a name that begins like a primitive",
		 on({"strncpy_from_user+0x90/0x1b0", log}, kShow), kFault, false},
		{"another module's",
		 on({"sh_battct_read_sn+0x1c/0x180 [pavex_sh366003_battct_extra]"}, kShow), kFault,
		 false},
		{"an address without a symbol", on({"0xffffffc0012a4b5c"}, kShow), kFault, false},
		{"only primitives: a stack that cannot be read",
		 {"memcpy+0x1c0/0x230"},
		 kFault,
		 true},
		{"no frame: a stack that cannot be read", {}, kFault, true},
	};
	for (const auto &c : cases) {
		const std::string report = race(c.first, c.second);
		const read_log got = read(report);
		EXPECT_EQ(c.ours ? got.failures : got.notes, from_title(report)) << c.what;
		EXPECT_TRUE((c.ours ? got.notes : got.failures).empty()) << c.what;
	}
	// Whose modules are ours is the reader's list.
	const std::string other =
		race(on({"sh_battct_read_sn+0x1c/0x180 [pavex_sh366003_battct_extra]"}, kShow),
		     kFault);
	EXPECT_EQ(read(other, {"pavex_sh366003_battct_extra"}).failures, from_title(other));
}

TEST(KernelReports, ATitleNamingAFunctionOfOursMakesTheRaceOurs)
{
	const std::string titled =
		replaced(context_switch(), "do_page_fault / spectre_v4_enable_task_mitigation",
			 "do_page_fault / battct_os_sysfs_remove_group [pavex_sh366003_battct]");
	EXPECT_EQ(read(titled).failures, from_title(titled));

	// A race at unknown origin: its title names its one access with the offset.
	const auto unknown_origin = [](const std::string &titled_module, const std::string &top) {
		return kRule +
		       "\nBUG: KCSAN: data-race in tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [" +
		       titled_module +
		       "]\n\nrace at unknown origin, with read to 0xffffffc001234560 of 4 bytes by "
		       "task 77 on cpu 1:\n " +
		       top +
		       "\n do_vfs_ioctl+0x4c8/0xa10\n\nReported by Kernel Concurrency Sanitizer on:\n" +
		       kRule + "\n";
	};
	const std::string standin = "tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]";
	EXPECT_TRUE(fails(unknown_origin("tolvane_oem_glink", standin)));
	EXPECT_TRUE(fails(unknown_origin("tolvane_oem_glink", "vfs_ioctl+0x30/0x50")));
	EXPECT_FALSE(fails(unknown_origin("tolvane_oem_glink_extra", "vfs_ioctl+0x30/0x50")));
}

// A report cut short may have lost the frames of ours: it cannot be cleared.
TEST(KernelReports, ARaceCutShortIsOurs)
{
	for (const char *cut_before :
	     {"\nwrite to", " spectre_v4", "\nread to", "\nvalue changed", "Hardware name"}) {
		const std::string cut =
			context_switch().substr(0, context_switch().find(cut_before));
		const read_log got = read("before\n" + cut);
		EXPECT_TRUE(got.notes.empty()) << cut_before;
		EXPECT_EQ(got.failures, from_title(cut)) << cut_before;
	}
}

TEST(KernelReports, AReportAmidTheKernelsOwnRaceFails)
{
	const std::string amid =
		replaced(ring_buffer(), "\nread to",
			 "\nWARNING: CPU: 1 PID: 53 at kernel/printk/printk.c:2304 "
			 "vprintk_store+0x5c0/0x5f0\n\nread to");
	EXPECT_EQ(read(amid).failures, from_title(amid));
}

TEST(KernelReports, OtherReportsAroundARaceStillFail)
{
	const read_log got =
		read(ring_buffer() + "BUG: KASAN: use-after-free in sh_battct_remove+0x64/0x110\n");
	EXPECT_EQ(got.notes, from_title(ring_buffer()));
	EXPECT_EQ(got.failures,
		  (std::vector<std::string>{
			  "BUG: KASAN: use-after-free in sh_battct_remove+0x64/0x110"}));
}

// dmesg's lines, as battct-krun --reports reads them, carry a timestamp.
TEST(KernelReports, DmesgTimestampsLeaveTheVerdict)
{
	const auto stamped = [](const std::string &report) {
		std::string text;
		std::istringstream in(report);
		for (std::string line; std::getline(in, line);)
			text += "[   52.471024] " + line + "\n";
		return text;
	};
	EXPECT_FALSE(fails(stamped(ring_buffer())));
	EXPECT_TRUE(fails(stamped(
		race(on({"memcpy+0x1c0/0x230", "battct_os_log+0x74/0x9c [pavex_sh366003_battct]"},
			kShow),
		     kFault))));
}

} // namespace
