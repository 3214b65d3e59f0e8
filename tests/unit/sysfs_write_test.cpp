// SPDX-License-Identifier: GPL-2.0
// Writes to the attribute files: validated, logged and refused, always
// answered with the full byte count.
#include <cstring>

#include "fixture.h"

namespace battct_test {
namespace {

// Writes text to the attribute files of the auxiliary battery sh1 and compares the driver's log,
// line for line, with an expected list. write() is the common path: it sends the bytes, checks
// that the full count comes back, and returns the lines logged, which also empties the log for the
// next write. Beyond the log, the tests look at the cached serial number in record(sh1)->mem and
// at the number of coprocessor calls, so that a refusal shows as unchanged state and no traffic.
// Two tests leave that path: one writes to read-only files, one calls the store handler directly
// with unusual counts.
class SysfsWrite : public Board {
protected:
	void SetUp() override
	{
		// The base fixture has to be up before two_batteries() can add sh0 and sh1 to it.
		Board::SetUp();
		two_batteries();
	}

	// Writes text to a file of the auxiliary battery; the full count must come back.
	Lines write(const char *file, const std::string &text)
	{
		// EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
		// returns void. The cast keeps the comparison between signed values.
		EXPECT_EQ(host::sysfs_write(sh1, file, text), static_cast<ssize_t>(text.size()));
		return log();
	}
};

// Sixteen characters fit twelve bytes because half of them are stored as hex digits. The seven
// leading characters and the X take 8 bits each, the other eight take 4: 8 * 8 + 8 * 4 = 96 bits.
// The X (0x58) starts at bit 68, in the middle of byte 8, so its halves land in two bytes: a0
// becomes a5 and the next byte becomes 80. The 1 is among the first seven and is therefore stored
// as 0x31, not as a digit.
TEST_F(SysfsWrite, SerialNumberIsPackedTracedAndRefused)
{
	// Each character line of the packing, and the buffer dumped after it.
	const std::pair<const char *, const char *> trace[] = {
		{"char=S bit_cur=0, bin_idx=0", "53 00 00 00 00 00 00 00 00 00 00 00"},
		{"char=A bit_cur=8, bin_idx=1", "53 41 00 00 00 00 00 00 00 00 00 00"},
		{"char=M bit_cur=16, bin_idx=2", "53 41 4d 00 00 00 00 00 00 00 00 00"},
		{"char=P bit_cur=24, bin_idx=3", "53 41 4d 50 00 00 00 00 00 00 00 00"},
		{"char=L bit_cur=32, bin_idx=4", "53 41 4d 50 4c 00 00 00 00 00 00 00"},
		{"char=E bit_cur=40, bin_idx=5", "53 41 4d 50 4c 45 00 00 00 00 00 00"},
		{"char=1 bit_cur=48, bin_idx=6", "53 41 4d 50 4c 45 31 00 00 00 00 00"},
		{"char=2 hex=0x2 bit_cur=56, bin_idx=7", "53 41 4d 50 4c 45 31 20 00 00 00 00"},
		{"char=3 hex=0x3 bit_cur=60, bin_idx=7", "53 41 4d 50 4c 45 31 23 00 00 00 00"},
		{"char=A hex=0xa bit_cur=64, bin_idx=8", "53 41 4d 50 4c 45 31 23 a0 00 00 00"},
		{"char=X bit_cur=68, bin_idx=8", "53 41 4d 50 4c 45 31 23 a5 80 00 00"},
		{"char=4 hex=0x4 bit_cur=76, bin_idx=9", "53 41 4d 50 4c 45 31 23 a5 84 00 00"},
		{"char=B hex=0xb bit_cur=80, bin_idx=10", "53 41 4d 50 4c 45 31 23 a5 84 b0 00"},
		{"char=5 hex=0x5 bit_cur=84, bin_idx=10", "53 41 4d 50 4c 45 31 23 a5 84 b5 00"},
		{"char=C hex=0xc bit_cur=88, bin_idx=11", "53 41 4d 50 4c 45 31 23 a5 84 b5 c0"},
		{"char=6 hex=0x6 bit_cur=92, bin_idx=11", "53 41 4d 50 4c 45 31 23 a5 84 b5 c6"},
	};
	// The log escapes the newline as \x0a, and len=17 counts it although only sixteen characters
	// are packed.
	Lines expected = {
		info("sh_battct_sysfs_store set SH_SYSFS_BATT_SN role=1"),
		info("sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C6\\x0a len=17 role=1")};
	// Two lines per character: the position before it is stored, then the buffer after it.
	for (const auto &[line, dump] : trace) {
		expected.push_back(info(std::string("sh_battct_sn_asc2bin ") + line));
		expected.push_back(info(std::string("w_sn_bin-12: ") + dump));
	}
	expected.push_back(info("w_sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 84 b5 c6"));
	expected.push_back(info("sh_battct_write_sn operation banned in user mode role=1"));
	// 2 opening lines, 2 * 16 for the characters and 2 closing lines make 36. The next test
	// indexes into the same layout, so a change of the trace has to be carried over there.
	ASSERT_EQ(expected.size(), 36u);

	EXPECT_EQ(write("sn", "SAMPLE123AX4B5C6\n"), expected);
	// The refusal comes before any request to the coprocessor, and the packed number is not copied
	// into the driver's own record either.
	EXPECT_EQ(host::coproc_calls(), 0u);
	EXPECT_FALSE(record(sh1)->mem.sn_ready);
	EXPECT_EQ(record(sh1)->mem.sn[0], 0) << "the cached serial number stays";
}

TEST_F(SysfsWrite, SerialNumberNeedsSixteenBytes)
{
	// Sixteen bytes: the newline is the last digit, 10 by the digit rule.
	const Lines sixteen = write("sn", "SAMPLE123AX4B5C\n");
	// An ASSERT, since the indexes up to 35 below would run past a shorter list.
	ASSERT_EQ(sixteen.size(), 36u);
	EXPECT_EQ(sixteen[1],
		  info("sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C\\x0a len=16 role=1"));
	// Index 32 is the last character's line: 2 opening lines plus 2 for each of the 15 characters
	// before it. The newline has the value 10, so the last byte goes from c0 to ca.
	EXPECT_EQ(sixteen[32],
		  info("sh_battct_sn_asc2bin char=\\x0a hex=0xa bit_cur=92, bin_idx=11"));
	EXPECT_EQ(sixteen[34], info("w_sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 84 b5 ca"));
	EXPECT_EQ(sixteen[35], info("sh_battct_write_sn operation banned in user mode role=1"));

	// One byte fewer stops at the length check: the error line comes last, with no packing trace
	// and no line about the banned operation.
	EXPECT_EQ(write("sn", "SAMPLE123AX4B5C"),
		  (Lines{info("sh_battct_sysfs_store set SH_SYSFS_BATT_SN role=1"),
			 info("sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C len=15 role=1"),
			 err("sh_battct_sysfs_set_batt_sn len 15/16 role=1")}));
}

struct TextCase {
	// Owns its text, because two of the cases are strings built at run time.
	std::string text;
	Lines lines; // after the opening line
};

// Up to three bytes are parsed as a number, which must lie in 0 to 64; from four bytes on the
// input is taken as the signature text itself. The newline counts: "65\n" has three bytes and
// fails as a number, while "100\n" has four and is accepted as text.
TEST_F(SysfsWrite, ActivationSignatureFormFollowsTheByteCount)
{
	const std::string banned =
		info("sh_battct_set_act_signature operation banned in user mode");
	// The two sides of the copy limit: 60 bytes are copied, 61 log a memcpy failure. Even then the
	// path goes on to the line about the banned operation, so that case expects both.
	const std::string sixty(60, 'S');
	const std::string sixty_one(61, 'S');
	const TextCase cases[] = {
		{"0", {info("sh_battct_sysfs_set_act_sign val is 0 role=1"), banned}},
		{"64\n", {info("sh_battct_sysfs_set_act_sign val is 64 role=1"), banned}},
		{"+64", {info("sh_battct_sysfs_set_act_sign val is 64 role=1"), banned}},
		{"65\n", {err("sh_battct_sysfs_set_act_sign val is not valid role=1 buf=65\\x0a")}},
		{"-1", {err("sh_battct_sysfs_set_act_sign val is not valid role=1 buf=-1")}},
		{"abc", {err("sh_battct_sysfs_set_act_sign val is not valid role=1 buf=abc")}},
		{"100\n", {info("sh_battct_sysfs_set_act_sign act 100\\x0a role=1"), banned}},
		{sixty, {info("sh_battct_sysfs_set_act_sign act " + sixty + " role=1"), banned}},
		{sixty_one,
		 {info("sh_battct_sysfs_set_act_sign act " + sixty_one + " role=1"),
		  err("sh_battct_sysfs_set_act_sign act memcpy fail role=1"), banned}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("\"" + c.text + "\"");
		Lines expected = {info("sh_battct_sysfs_store set ACT_SIG role=1")};
		expected.insert(expected.end(), c.lines.begin(), c.lines.end());

		EXPECT_EQ(write("actsig", c.text), expected);
	}
	EXPECT_EQ(host::coproc_calls(), 0u);
}

// What kstrtoll takes for 0 and 1, and what it or the range check refuses.
struct BitCase {
	const char *text;
	// Empty when the input is refused, in which case the log shows the escaped text in place of a
	// value.
	std::optional<int> value;
};

// A file that takes 0 or 1: its opening line, the step that parses, and
// what follows the line with the value.
struct BitFile {
	const char *file;
	const char *opening;
	const char *step;
	Lines zero;
	Lines one;
};

// Mirrors how the driver logs a newline, as the four characters \x0a; other characters pass
// unchanged, which is enough for the inputs here.
std::string escaped(const std::string &text)
{
	std::string out;
	for (char ch : text)
		out += ch == '\n' ? std::string("\\x0a") : std::string(1, ch);
	return out;
}

TEST_F(SysfsWrite, MarkAndLockTakeZeroOrOneAndRefuseBoth)
{
	// Base 10 with an optional sign and at most one trailing newline: "1\n" passes, "1\n\n" and
	// "0x1" do not. The range check has to see the full 64-bit value, or 4294967297 would pass as
	// 1.
	const BitCase cases[] = {
		{"0", 0},
		{"1", 1},
		{"+1", 1},
		{"1\n", 1},
		{" 1", std::nullopt},
		{"2", std::nullopt},
		{"-1", std::nullopt},
		{"1\n\n", std::nullopt},
		{"0x1", std::nullopt},
		// 2^32 and 2^32 + 1: 0 and 1 once narrowed to 32 bits.
		{"4294967296", std::nullopt},
		{"4294967297", std::nullopt},
	};
	const BitFile files[] = {
		{"org_spar",
		 "set SYSFS_SPAR_CK",
		 "sh_battct_sysfs_set_source",
		 {info("sh_battct_set_batt_as_org operation banned in user mode role=1")},
		 {info("sh_battct_write_source operation banned in user mode source=1 role=1")}},
		{"actsig_lock",
		 "set SH_SYSFS_ACT_LOCK",
		 "sh_battct_sysfs_set_act_lock",
		 {err("sh_battct_sysfs_set_act_lock can not unlock role=1")},
		 {info("sh_battct_set_cert_ready operation banned in user mode role=1"),
		  info("sh_battct_set_batt_as_org operation banned in user mode role=1")}},
	};
	for (const auto &f : files) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(f.file) + " \"" + c.text + "\"");
			const std::string step = f.step;
			// Set again before each write, since a lock clears it and the next case would
			// otherwise start with a stale flag.
			record(sh1)->mem.sn_ready = true;
			Lines expected = {info(std::string("sh_battct_sysfs_store ") + f.opening +
					       " role=1")};
			if (c.value) {
				expected.push_back(info(step + " val is " +
							std::to_string(*c.value) + " role=1"));
				const Lines &rest = *c.value ? f.one : f.zero;
				expected.insert(expected.end(), rest.begin(), rest.end());
			} else {
				expected.push_back(err(
					step + " val is not valid role=1 val=" + escaped(c.text)));
			}

			EXPECT_EQ(write(f.file, c.text), expected);
			// True for "1", "+1" and "1\n" on actsig_lock alone. An empty optional compares
			// unequal to 1, and the std::string makes this a comparison of text, not of pointers.
			const bool locked = f.file == std::string("actsig_lock") && c.value == 1;
			EXPECT_EQ(record(sh1)->mem.sn_ready, !locked)
				<< "only a lock marks the sn stale";
		}
	}
	EXPECT_EQ(host::coproc_calls(), 0u);
}

TEST_F(SysfsWrite, LockMakesTheCheckerReadTheSerialNumberAgain)
{
	// Entry 1 of each record belongs to the battery with role 1, which is sh1.
	host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE,
						[](auto &r) { r.data[1].type = 7; });
	host::coproc_edit<batt_ct_sn_resp>(BATTERY_OEM_CT_SN,
					   [](auto &r) { std::memset(r.data[1].sn, 0x41, 7); });
	ASSERT_EQ(host::checker_register(sh1)->ret, 0);
	// Returns a copy of the bytes, so that the results of two calls can be compared whatever the
	// driver does with its buffer in between. The ASSERT is allowed here because the inner lambda
	// returns void.
	auto get_sn = [&] {
		std::string sn;
		EXPECT_TRUE(host::checker_call(sh1, [&](const struct batt_ct_ops &ops) {
			const uint8_t *data = nullptr;
			uint32_t len = 0;
			ASSERT_EQ(ops.get_batt_sn(sh1, nullptr, &data, &len), 0);
			sn.assign(reinterpret_cast<const char *>(data), len);
		}));
		return sn;
	};
	const std::string first = get_sn();
	EXPECT_EQ(get_sn(), first);
	// Two reads cost one coprocessor call: the first sets sn_ready, and the second is answered
	// from the record.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 1u) << "served from the cache";
	log();

	write("actsig_lock", "1");
	// The lock clears the flag and nothing else of the cached number, so the text alone can't show
	// a new read. The call count going from 1 to 2 below does.
	EXPECT_FALSE(record(sh1)->mem.sn_ready);
	const std::string cached(reinterpret_cast<const char *>(record(sh1)->mem.sn),
				 SH_SN_ASC_LEN);
	EXPECT_EQ(cached, first) << "the cached text stays";
	EXPECT_EQ(get_sn(), first);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 2u);
}

TEST_F(SysfsWrite, RejectionWithTheErrorBitClearLeavesNoTrace)
{
	// Inputs that end in an error line when the mask allows it: too short, out of range, an unlock
	// or a negative number.
	const std::pair<const char *, const char *> rejected[] = {
		{"sn", "SHORT"},      {"actsig", "99"},      {"org_spar", "7"},
		{"actsig_lock", "0"}, {"actsig_lock", "-1"},
	};
	record(sh1)->mem.sn_ready = true;
	// With the error bit clear, what remains must be info lines. rfind("<6>", 0) matches only at
	// the start of a line, where the kernel's level prefix stands.
	g_sh_log_tag.level = LOG_LEVEL_DEFAULT & ~LOG_LEVEL_ERR;
	for (const auto &[file, text] : rejected) {
		SCOPED_TRACE(std::string(file) + " \"" + text + "\"");
		for (const std::string &line : write(file, text))
			EXPECT_EQ(line.rfind("<6>", 0), 0u) << line;
	}

	g_sh_log_tag.level = 0;
	for (const auto &[file, text] : rejected)
		EXPECT_TRUE(write(file, text).empty()) << file;
	// The mask picks lines, never paths: a lock still marks the serial number stale.
	EXPECT_TRUE(record(sh1)->mem.sn_ready);
	EXPECT_TRUE(write("actsig_lock", "1").empty());
	EXPECT_FALSE(record(sh1)->mem.sn_ready);
	EXPECT_EQ(host::coproc_calls(), 0u);
}

TEST_F(SysfsWrite, ReadOnlyFilesRefuseWritesBeforeTheDriver)
{
	// -13 is -EACCES. The empty log shows that the write was turned away before the driver's store
	// handler, which logs on entry, was reached.
	for (const char *file : {"ic_type", "uid", "batt_type", "auth"}) {
		SCOPED_TRACE(file);
		EXPECT_EQ(host::sysfs_write(sh0, file, "1"), -13);
		EXPECT_TRUE(log().empty());
	}
	EXPECT_EQ(host::coproc_calls(), 0u);
}

// Direct handler calls for counts that a host file never passes: zero, and
// one that only its low 32 bits make sense of.
TEST_F(SysfsWrite, PathsSeeTheCountAsThirtyTwoBits)
{
	// row is an index into g_sh_sysfs_fld_tbl; the table supplies the file name and attr_of_row()
	// the attribute. A reordered table needs new numbers here.
	const struct {
		int row;
		size_t count;
		Lines lines;
	} cases[] = {
		{3,
		 0,
		 {info("sh_battct_sysfs_store set SH_SYSFS_BATT_SN role=1"),
		  err("sh_battct_sysfs_set_batt_sn param invalid role=1")}},
		{5,
		 0,
		 {info("sh_battct_sysfs_store set ACT_SIG role=1"),
		  err("sh_battct_sysfs_set_act_sign val is not valid role=1 buf=")}},
		{6,
		 0,
		 {info("sh_battct_sysfs_store set SYSFS_SPAR_CK role=1"),
		  err("sh_battct_sysfs_set_source param invalid role=1")}},
		{7,
		 0,
		 {info("sh_battct_sysfs_store set SH_SYSFS_ACT_LOCK role=1"),
		  err("sh_battct_sysfs_set_act_lock param invalid role=1")}},
		{3,
		 (size_t{1} << 32) + 15,
		 {info("sh_battct_sysfs_store set SH_SYSFS_BATT_SN role=1"),
		  info("sh_battct_sysfs_set_batt_sn sn=SAMPLE123AX4B5C len=15 role=1"),
		  err("sh_battct_sysfs_set_batt_sn len 15/16 role=1")}},
		{7,
		 size_t{1} << 32,
		 {info("sh_battct_sysfs_store set SH_SYSFS_ACT_LOCK role=1"),
		  err("sh_battct_sysfs_set_act_lock param invalid role=1")}},
		{5,
		 (size_t{1} << 16) + 3,
		 {info("sh_battct_sysfs_store set ACT_SIG role=1"),
		  info("sh_battct_sysfs_set_act_sign act SAMPLE123AX4B5C role=1"),
		  err("sh_battct_sysfs_set_act_sign act memcpy fail role=1"),
		  info("sh_battct_set_act_signature operation banned in user mode")}},
	};
	// Fifteen characters and a terminator. The expected lines show just these fifteen, whatever
	// the count says.
	const char text[] = "SAMPLE123AX4B5C";
	for (const auto &c : cases) {
		const char *file = g_sh_sysfs_fld_tbl[c.row].name;
		SCOPED_TRACE(std::string(file) + " count " + std::to_string(c.count));
		const char *buf = c.count ? text : "";

		// The paths keep the low 32 bits: 2^32 + 15 is handled as 15 and 2^32 as 0. The answer is
		// still the whole count. 2^16 + 3 must not shrink to 3, which would select the number form
		// of actsig instead of the text form.
		EXPECT_EQ(sh_battct_sysfs_store(battct_os_pdev_dev(sh1), attr_of_row(c.row), buf,
						c.count),
			  static_cast<ssize_t>(c.count));
		EXPECT_EQ(log(), c.lines);
	}
}

} // namespace
} // namespace battct_test
