// SPDX-License-Identifier: GPL-2.0
// The attribute table and its lookup, the shared prologue of both handlers,
// and what a read of each file shows.
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "fixture.h"

namespace battct_test {
namespace {

// The suite reads the driver's attribute files through a simulated sysfs and checks the page, the
// log and the number of coprocessor requests. Most table-driven cases reset the host and probe two
// batteries again, so cached values do not leak from one case to the next. A read passes through
// the name lookup and the shared handler to a fetch, which updates the battery's record before the
// page is printed. The battery type differs: it derives from the serial number already in the
// record and fetches only when none is cached. The last tests cover missing records and removal
// during use.
class Sysfs : public Board {
protected:
	// The return value is the page length, or a negative error when the file cannot be read, such
	// as -2 once it is gone.
	struct page {
		ssize_t ret;
		std::string text;
	};

	static page read(struct platform_device *pdev, const std::string &file)
	{
		page p{};
		p.ret = host::sysfs_read(pdev, file, &p.text);
		return p;
	}
};

// A row matches when its name begins with the given text, so row order decides between candidates:
// "a" finds auth before actsig, and "actsig" finds row 5 before actsig_lock in row 7. Moving the
// lock row ahead would send "actsig" to the wrong file. Empty text matches row 0, while text
// longer than a row's name does not match that row.
TEST_F(Sysfs, LookupTakesTheFirstRowThatTheNameStartsOrEquals)
{
	const std::pair<const char *, int> cases[] = {
		{"ic_type", 0}, {"uid", 1},       {"batt_type", 2}, {"sn", 3},
		{"auth", 4},    {"actsig", 5},    {"org_spar", 6},  {"actsig_lock", 7},
		{"act", 5},     {"actsig_", 7},   {"a", 4},         {"s", 3},
		{"", 0},        {"ic_type_", -1}, {"snx", -1},      {"actsig_lockx", -1},
		{"uid\n", -1},  {"bogus", -1},    {"Sn", -1},
	};
	for (const auto &[name, row] : cases) {
		SCOPED_TRACE(std::string("name \"") + name + "\"");
		const struct sh_battct_sysfs_fld_info *found = sh_battct_sysfs_lookup(name);

		if (row < 0) {
			EXPECT_EQ(found, nullptr);
		} else {
			// Comparing addresses proves which row was found, not merely that an equal name was.
			EXPECT_EQ(found, &g_sh_sysfs_fld_tbl[row]);
		}
	}
}

// The driver's rows and the kernel records that the platform declares from
// the same list: one name, mode, id and handler set per file, in one order.
TEST_F(Sysfs, TableRowsAndTheirAttributeFilesAgree)
{
	const struct {
		const char *name;
		uint16_t mode;
		enum sh_sysfs_type id;
	} rows[] = {
		{"ic_type", 0444, SH_SYSFS_IC_TYPE},     {"uid", 0444, SH_SYSFS_UID},
		{"batt_type", 0444, SH_SYSFS_BATT_TYPE}, {"sn", 0644, SH_SYSFS_BATT_SN},
		{"auth", 0444, SH_SYSFS_AUTH},           {"actsig", 0644, SH_SYSFS_ACT_SIG},
		{"org_spar", 0644, SH_SYSFS_SPAR_CK},    {"actsig_lock", 0644, SH_SYSFS_ACT_LOCK},
	};
	two_batteries();

	// Equal sizes are asserted first, because the loop below uses one index for both tables.
	ASSERT_EQ(std::size(rows), std::size(g_sh_sysfs_fld_tbl));
	// A group without a name puts its files straight into the device's directory, with no
	// subdirectory.
	EXPECT_EQ(g_sh_sysfs_attr_group.name, nullptr);
	for (size_t i = 0; i < std::size(rows); i++) {
		SCOPED_TRACE(rows[i].name);
		const auto &row = g_sh_sysfs_fld_tbl[i];
		const struct device_attribute *file = attr_of_row(i);

		EXPECT_STREQ(row.name, rows[i].name);
		EXPECT_EQ(row.id, rows[i].id);
		ASSERT_NE(file, nullptr);
		EXPECT_STREQ(file->attr.name, rows[i].name);
		EXPECT_EQ(file->attr.mode, rows[i].mode);
		EXPECT_EQ(file->show, &sh_battct_sysfs_show);
		// Read-only files must have no store handler, and writable ones share a single handler.
		EXPECT_EQ(file->store, rows[i].mode == 0644 ? &sh_battct_sysfs_store : nullptr);
	}
	// The kernel walks the attribute list up to a null entry, so the slot after the last file must
	// be null.
	EXPECT_EQ(g_sh_sysfs_attr_group.attrs[SH_SYSFS_ATTR_NUM], nullptr);
}

// Every file on success, read from the auxiliary battery while the main
// battery's entries hold other values.
struct ReadCase {
	const char *file;
	// Runs after the reset and the probe of each case, since a reset would discard an answer set
	// earlier.
	std::function<void()> answer;
	std::string page;
	Lines lines;
};

TEST_F(Sysfs, EachFileShowsItsFreshValue)
{
	Bytes sig(60);
	std::string sig_hex;
	for (size_t i = 0; i < sig.size(); i++) {
		// The values start at 0xf0 and wrap past 0xff to 0x02 at index 6, so the page must print
		// both high bytes and leading zeros.
		sig[i] = static_cast<uint8_t>(0xf0 + i * 3);
		char digits[3];
		std::snprintf(digits, sizeof(digits), "%02X", sig[i]);
		sig_hex += digits;
	}
	// The log shows the same bytes in lower case with spaces, while the page has them in upper
	// case without.
	std::string sig_dump = "ract_sign-60:";
	for (uint8_t b : sig) {
		char group[4];
		std::snprintf(group, sizeof(group), " %02x", b);
		sig_dump += group;
	}

	// sh1's serial number in tests/data/batteries.scn.
	const char *const kSampleDump = "sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 84 b5 c6";
	// The battery type takes the sixth character of the serial number and then the fifth: SAMPLE
	// gives E and L, printed as EL. For auth the log keeps the raw -5 while the page shows 1.
	const ReadCase cases[] = {
		{"ic_type",
		 [] {
			 host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE,
								 [](auto &r) {
									 r.data[0].type = 1;
									 r.data[1].type = -8;
								 });
		 },
		 "ic type : -8\n",
		 {info("sh_battct_sysfs_show get ic type role=1"),
		  info("sh_battct_read_ic_type type=-8 ic_type=-8 role=1")}},
		{"uid",
		 [] {
			 host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [](auto &r) {
				 // The entry holds a status, a length and the bytes; the length alone decides how
				 // many bytes are printed.
				 r.data[0] = {0, 2, {0x11, 0x22}};
				 r.data[1] = {0, 3, {0x0a, 0xbc, 0xff}};
			 });
		 },
		 "uid:0ABCFF\n",
		 {info("sh_battct_sysfs_show get uid role=1"),
		  info("sh_battct_read_uid succ role=1"), info("uid_bin-3: 0a bc ff")}},
		{"batt_type",
		 [] { batteries(); },
		 "batt type : EL\n",
		 {info("sh_battct_sysfs_show get batt type role=1"), info(kSampleDump),
		  info("sh_battct_read_batt_type batt_type=EL role=1")}},
		{"sn",
		 [] { batteries(); },
		 "sn : SAMPLE123AX4B5C6\n",
		 {info("sh_battct_sysfs_show get sn role=1"), info(kSampleDump)}},
		{"auth",
		 [] {
			 host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH,
							      [](auto &r) { r.data[1].auth = -5; });
		 },
		 "auth : 1\n",
		 {info("sh_battct_sysfs_show get auth role=1"),
		  info("sh_battct_read_auth auth=-5 sha_pass=1 role=1")}},
		{"actsig",
		 [&] {
			 host::coproc_edit<batt_ct_act_sign_resp>(
				 BATTERY_OEM_CT_ACT_SIGN, [&](auto &r) {
					 std::memcpy(r.data[1].act_sign, sig.data(), sig.size());
				 });
		 },
		 "act_sign:" + sig_hex + "\n",
		 {info("sh_battct_sysfs_show get act signature role=1"),
		  info("sh_battct_read_act_sign succ role=1"), info(sig_dump)}},
		{"org_spar",
		 [] {
			 host::coproc_edit<batt_ct_original_mark_resp>(
				 BATTERY_OEM_CT_ORIGINAL_MARK, [](auto &r) {
					 r.data[0].original_mark = 1;
					 r.data[1].original_mark = 77;
				 });
		 },
		 "source : 77\n",
		 {info("sh_battct_sysfs_show get source role=1"),
		  info("sh_battct_read_source original_mark=77 role=1")}},
		{"actsig_lock",
		 [] {
			 host::coproc_edit<batt_ct_actsign_lock_resp>(BATTERY_OEM_CT_ACT_LOCK,
								      [](auto &r) {
									      r.data[1].lock = 1;
								      });
		 },
		 "act sign lock : 1\n",
		 {info("sh_battct_sysfs_show get act lock role=1"),
		  info("sh_battct_read_actsign_lock lock=1/1 role=1")}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		host::reset();
		two_batteries();
		c.answer();

		const page p = read(sh1, c.file);
		EXPECT_EQ(p.ret, static_cast<ssize_t>(c.page.size()));
		EXPECT_EQ(p.text, c.page);
		EXPECT_EQ(log(), c.lines);
		// One request is enough for the battery type too, because its nested serial-number read is
		// the only fetch.
		EXPECT_EQ(host::coproc_calls(), 1u);
	}
}

// A coprocessor that keeps failing: after five attempts the read still
// succeeds, with the file's failure text.
struct FailCase {
	const char *file;
	// The property that the file really requests: batt_type and sn both wait on the serial number.
	enum tolvane_glink_oem_property_id prop;
	std::string page;
	Lines lines;
};

TEST_F(Sysfs, FailedFetchShowsTheFailureTextAfterTheRetries)
{
	// The battery type logs two errors, one from the serial-number read inside it and one of its
	// own.
	const FailCase cases[] = {
		{"ic_type",
		 BATTERY_OEM_CT_IC_TYPE,
		 "get ic type fail\n",
		 {info("sh_battct_sysfs_show get ic type role=0"),
		  err("sh_battct_read_ic_type read glink fail role=0")}},
		{"uid",
		 BATTERY_OEM_CT_UID,
		 "get uid fail\n",
		 {info("sh_battct_sysfs_show get uid role=0"),
		  err("sh_battct_read_uid read glink fail role=0")}},
		{"batt_type",
		 BATTERY_OEM_CT_SN,
		 "get batt type fail\n",
		 {info("sh_battct_sysfs_show get batt type role=0"),
		  err("sh_battct_read_sn glink fail ret=-110 role=0"),
		  err("sh_battct_read_batt_type read sn fail role=0")}},
		{"sn",
		 BATTERY_OEM_CT_SN,
		 "get sn fail\n",
		 {info("sh_battct_sysfs_show get sn role=0"),
		  err("sh_battct_read_sn glink fail ret=-110 role=0")}},
		{"auth",
		 BATTERY_OEM_CT_AUTH,
		 "get auth fail\n",
		 {info("sh_battct_sysfs_show get auth role=0"),
		  err("sh_battct_read_auth read glink fail role=0")}},
		{"actsig",
		 BATTERY_OEM_CT_ACT_SIGN,
		 "get act signature fail\n",
		 {info("sh_battct_sysfs_show get act signature role=0"),
		  err("sh_battct_read_act_sign read glink fail role=0")}},
		{"org_spar",
		 BATTERY_OEM_CT_ORIGINAL_MARK,
		 "get source fail\n",
		 {info("sh_battct_sysfs_show get source role=0"),
		  err("sh_battct_read_source glink fail role=0")}},
		{"actsig_lock",
		 BATTERY_OEM_CT_ACT_LOCK,
		 "get act lock fail\n",
		 {info("sh_battct_sysfs_show get act lock role=0"),
		  err("sh_battct_read_actsign_lock read glink fail role=0")}},
	};
	// Lengths written out by hand check the returned count apart from the expected text; "get uid
	// fail" has 12 characters and the newline makes 13.
	const size_t lengths[] = {17, 13, 19, 12, 14, 23, 16, 18};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		SCOPED_TRACE(c.file);
		host::reset();
		two_batteries();
		// With no property named, the failure applies to whichever one a case requests, and 1000
		// is far more than the five attempts can use up.
		host::coproc_fail(std::nullopt, 1000);

		const page p = read(sh0, c.file);
		EXPECT_EQ(p.ret, static_cast<ssize_t>(lengths[i]));
		EXPECT_EQ(p.text, c.page);
		EXPECT_EQ(log(), c.lines);
		EXPECT_EQ(host::coproc_calls(c.prop), 5u);
		EXPECT_EQ(host::clock_ms(), 2500u);
	}
}

// An answer can arrive and still be refused, either for its status or for a length the record
// cannot hold. Neither may disturb what an earlier good read stored.
TEST_F(Sysfs, RefusedAnswerShowsTheFailureTextAndKeepsTheCache)
{
	two_batteries();
	host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE,
						[](auto &r) { r.data[0].type = 7; });
	ASSERT_EQ(read(sh0, "ic_type").text, "ic type : 7\n");
	host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE, [](auto &r) {
		// The refused answer carries type 8, so a cache that took it despite the status would no
		// longer hold 7.
		r.data[0] = {-3, 8};
	});
	host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [](auto &r) {
		// The status is good, but 21 bytes exceed the 20 that a unique id can have.
		r.data[0] = {0, 21, {}};
	});
	// Drops the lines of the successful read, so the comparison below covers the two refused ones
	// alone.
	log();

	EXPECT_EQ(read(sh0, "ic_type").text, "get ic type fail\n");
	EXPECT_EQ(read(sh0, "uid").text, "get uid fail\n");
	EXPECT_EQ(log(), (Lines{info("sh_battct_sysfs_show get ic type role=0"),
				err("sh_battct_read_ic_type status fail ret=-3 role=0"),
				info("sh_battct_sysfs_show get uid role=0"),
				err("sh_battct_read_uid memcpy fail role=0")}));
	EXPECT_EQ(record(sh0)->mem.ic_type, SINO_SH366003_TYPE);
	EXPECT_TRUE(record(sh0)->mem.ic_type_ready);
	// No good unique id was ever read, so the ready flag must still be clear.
	EXPECT_FALSE(record(sh0)->mem.uid_ready);
}

TEST_F(Sysfs, EveryReadFetchesAgainAndRefreshesTheCache)
{
	auto mark = [](int32_t value) {
		host::coproc_edit<batt_ct_original_mark_resp>(BATTERY_OEM_CT_ORIGINAL_MARK,
							      [=](auto &r) {
								      r.data[0].original_mark =
									      value;
							      });
	};
	two_batteries();
	mark(BATTERY_SPARE_PART);
	ASSERT_EQ(read(sh0, "org_spar").text, "source : 1\n");
	mark(BATTERY_ORIGINAL);

	EXPECT_EQ(read(sh0, "org_spar").text, "source : 0\n");
	// Two reads make two requests: the cached value is refreshed but does not answer a read of
	// this file.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_ORIGINAL_MARK), 2u);
	EXPECT_EQ(record(sh0)->mem.source, BATTERY_ORIGINAL);
	EXPECT_TRUE(record(sh0)->mem.source_ready);
}

// A read leaves cached bytes alone while they repeat, so a value that
// differs from the cached one in its last byte or its length alone must
// still replace it whole.
TEST_F(Sysfs, AValueDifferingInOneByteOrItsLengthReplacesTheCachedOne)
{
	Bytes uid(20);
	for (uint8_t i = 0; i < uid.size(); i++)
		uid[i] = i;
	Bytes uid_last = uid;
	uid_last.back() = 0xee;
	Bytes sign(60, 0x11);
	Bytes sign_last = sign;
	sign_last.back() = 0xee;
	// sh0's serial number answered with one byte changed, then read into the
	// cache that the battery type derives from.
	const auto answer_sn_byte = [&](std::size_t i, uint8_t byte) {
		Bytes sn = answered_sn(0);
		// Bytes 0 to 6 of the packed form are whole characters, so changing byte 4 or 5 changes
		// exactly one character of the type.
		sn[i] = byte;
		coproc_sn(0, sn);
		(void)read(sh0, "sn");
	};
	// 19 bytes, 00 to 12 in hex. With EE appended it is the changed 20-byte id; alone it is the
	// same id cut to 19 bytes.
	const std::string uid_text = "000102030405060708090A0B0C0D0E0F101112";
	const struct {
		const char *file;
		std::function<void()> before, after;
		std::string page;
	} cases[] = {
		{"sn", [] { batteries(); },
		 [] {
			 Bytes sn_last = answered_sn(0);
			 // The last byte holds the final two hex digits, so EF becomes EE at the end of the
			 // text.
			 sn_last.back() = 0xee;
			 coproc_sn(0, sn_last);
		 },
		 "sn : 0123456789ABCDEE\n"},
		// The type derives from the cached serial number, which a read of "sn" refreshes.
		// The fifth and the sixth character: the battery type's second and first.
		{"batt_type", [] { batteries(); }, [&] { answer_sn_byte(4, 'Z'); },
		 "batt type : 5Z\n"},
		{"batt_type", [] { batteries(); }, [&] { answer_sn_byte(5, 'Q'); },
		 "batt type : Q4\n"},
		{"uid", [&] { coproc_uid(0, uid); }, [&] { coproc_uid(0, uid_last); },
		 "uid:" + uid_text + "EE\n"},
		{"uid", [&] { coproc_uid(0, uid); }, [&] { coproc_uid(0, uid, 19); },
		 "uid:" + uid_text + "\n"},
		{"actsig", [&] { coproc_act_sign(0, sign); },
		 [&] { coproc_act_sign(0, sign_last); },
		 "act_sign:" + std::string(118, '1') + "EE\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.page);
		host::reset();
		two_batteries();
		c.before();
		// This first read fills the cache with the old value; without it the second read would
		// have nothing to replace.
		ASSERT_GT(read(sh0, c.file).ret, 0);
		c.after();

		EXPECT_EQ(read(sh0, c.file).text, c.page);
	}
}

TEST_F(Sysfs, HexOutputsFollowTheUniqueIdLength)
{
	const std::pair<uint32_t, std::string> cases[] = {
		{0, "uid:\n"},
		{1, "uid:00\n"},
		{20, "uid:000102030405060708090A0B0C0D0E0F10111213\n"},
	};
	for (const auto &[len, text] : cases) {
		SCOPED_TRACE("uid_len " + std::to_string(len));
		host::reset();
		two_batteries();
		// The length is copied into a capture of its own because a structured binding cannot be
		// captured directly before C++20.
		host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [len = len](auto &r) {
			r.data[0].uid_len = len;
			for (uint8_t i = 0; i < BATT_CT_UID_LEN; i++)
				r.data[0].uid[i] = i;
		});

		const page p = read(sh0, "uid");
		// Two digits per byte plus five for "uid:" and the newline: 20 bytes give 45.
		EXPECT_EQ(p.ret, static_cast<ssize_t>(2 * len + 5));
		EXPECT_EQ(p.text, text);
	}

	// No signature was set after the last reset, so all 60 bytes are zero: 9 for the label, 120
	// digits and a newline make 130.
	const page sig = read(sh0, "actsig");
	EXPECT_EQ(sig.ret, 130);
	EXPECT_EQ(sig.text, "act_sign:" + std::string(120, '0') + "\n");
}

TEST_F(Sysfs, BatteryTypeDerivesFromTheCachedSerialNumber)
{
	two_batteries();
	batteries();
	// Kept before the answers below replace it, as the base for the changed serial number.
	const Bytes sn = answered_sn(0);

	// Nothing cached: the serial number is fetched once and stays cached.
	EXPECT_EQ(read(sh0, "batt_type").text, "batt type : 54\n");
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 1u);
	EXPECT_TRUE(record(sh0)->mem.sn_ready);
	log();

	// Cached: no request, the type derived again.
	record(sh0)->mem.batt_type[0] = 'x';
	EXPECT_EQ(read(sh0, "batt_type").text, "batt type : 54\n");
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 1u);
	EXPECT_EQ(log(), (Lines{info("sh_battct_sysfs_show get batt type role=0"),
				info("sh_battct_read_batt_type batt_type=54 role=0")}));

	// A failed "sn" read leaves the older serial number to derive from.
	coproc_sn(0, Bytes(12, 0x41));
	// Five failures use up exactly one read's attempts, so the next request succeeds again.
	host::coproc_fail(BATTERY_OEM_CT_SN, 5);
	EXPECT_EQ(read(sh0, "sn").text, "get sn fail\n");
	EXPECT_EQ(read(sh0, "batt_type").text, "batt type : 54\n");
	// One request from the first read and five from the failed one; the type read in between added
	// none.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 6u);

	// A successful "sn" read moves the type along with it.
	Bytes other = sn;
	other[4] = 'Z';
	other[5] = 'Q';
	coproc_sn(0, other);
	// The page shows Z before Q, in serial-number order, while the type below puts the sixth
	// character first and reads QZ.
	EXPECT_EQ(read(sh0, "sn").text, "sn : 0123ZQ6789ABCDEF\n");
	EXPECT_EQ(read(sh0, "batt_type").text, "batt type : QZ\n");
	EXPECT_STREQ(sh_battct_text(record(sh0)->mem.batt_type), "QZ");
}

// The zero byte at index 3 leaves "012", so the page is 5 + 3 + 1 = 9 characters. The type begins
// with byte 5, which is also zero, so its text is empty although byte 4 holds a character.
TEST_F(Sysfs, ZeroByteInTheSerialNumberEndsTheText)
{
	two_batteries();
	coproc_sn(0, {'0', '1', '2', 0, '4', 0, '6', 0x78, 0x94, 0x1b, 0xcd, 0xef});

	const page sn = read(sh0, "sn");
	EXPECT_EQ(sn.ret, 9);
	EXPECT_EQ(sn.text, "sn : 012\n");
	const page type = read(sh0, "batt_type");
	EXPECT_EQ(type.ret, 13);
	EXPECT_EQ(type.text, "batt type : \n");
}

TEST_F(Sysfs, AuthShowsOnlyZeroOrOne)
{
	two_batteries();
	// Any non-zero value counts as passed, negative ones included, down to the smallest integer.
	for (int32_t auth : {0, 1, 2, -1, INT32_MIN}) {
		SCOPED_TRACE("auth " + std::to_string(auth));
		host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH,
						     [auth](auto &r) { r.data[0].auth = auth; });
		EXPECT_EQ(read(sh0, "auth").text, auth ? "auth : 1\n" : "auth : 0\n");
	}
}

// Direct handler calls, as the kernel makes them, for what the host's files
// cannot reach: a device without record and a name outside the table.
class Prologue : public Sysfs {
protected:
	// It has working handlers and a writable mode, so the missing table row is the only reason
	// left for a refusal.
	static inline struct device_attribute kBogus = {{"bogus", 0644},
							sh_battct_sysfs_show,
							sh_battct_sysfs_store};
};

TEST_F(Prologue, NoRecordOrNoRowGivesEinvalNamingTheHandler)
{
	two_batteries();
	// This device has another compatible string, so the driver does not bind to it and no record
	// exists.
	struct platform_device *unprobed = node("other", "vendor,other", 0);
	ASSERT_EQ(host::unbind(sh1), 0);
	// Discards the lines logged by the set-up and the unbind, which the first comparison below
	// would otherwise include.
	log();
	ASSERT_TRUE(host::sysfs_files(sh1).empty());
	EXPECT_EQ(read(sh1, "sn").ret, -2) << "the group goes with the record";

	const struct {
		const char *what;
		struct device *dev;
		struct device_attribute *attr;
	} cases[] = {
		{"removed device", battct_os_pdev_dev(sh1), attr_of_row(3)},
		{"device never probed", battct_os_pdev_dev(unprobed), attr_of_row(7)},
		{"name outside the table", battct_os_pdev_dev(sh0), &kBogus},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct device_attribute &dattr = *c.attr;
		std::array<char, BATTCT_OS_PAGE_SIZE> page;
		// The marker reveals a handler that writes to the page before it has checked its record
		// and row.
		page.fill('#');

		EXPECT_EQ(sh_battct_sysfs_show(c.dev, &dattr, page.data()), -22);
		EXPECT_EQ(log(), Lines{err("sh_battct_sysfs_show di or info is null")});
		EXPECT_EQ(page[0], '#') << "the page is untouched";
		EXPECT_EQ(sh_battct_sysfs_store(c.dev, &dattr, "1", 1), -22);
		EXPECT_EQ(log(), Lines{err("sh_battct_sysfs_store di or info is null")});
	}
	// The refusals come before a fetch, so a missing record or row costs no request and no retry
	// pause.
	EXPECT_EQ(host::coproc_calls(), 0u);
}

// Reads of several files and lock writes at once, then remove while reads
// are running: no torn page, no access to a freed record.
TEST_F(Sysfs, ConcurrentReadsWritesAndRemove)
{
	two_batteries();
	batteries();
	// The log is not compared here, and four busy threads would fill it with lines.
	g_sh_log_tag.level = 0;
	std::atomic<bool> stop{false};
	// The threads only count mismatches; the main thread checks the total after they have ended.
	std::atomic<int> bad{0};
	auto reader = [&](const char *file, const std::string &ok) {
		while (!stop) {
			const page p = read(sh0, file);
			// After the removal -2 is a correct result because the file is gone; any other result
			// must come with the full expected page.
			if (p.ret != -2 && p.text != ok)
				bad++;
		}
	};
	std::vector<std::thread> threads;
	threads.emplace_back(reader, "sn", "sn : 0123456789ABCDEF\n");
	threads.emplace_back(reader, "batt_type", "batt type : 54\n");
	// The thread keeps its own copy of the expected text, so this temporary string may end with
	// the statement.
	threads.emplace_back(reader, "uid", "uid:" + upper_hex(answered_uid(0)) + "\n");
	threads.emplace_back([&] {
		while (!stop) {
			const ssize_t ret = host::sysfs_write(sh0, "actsig_lock", "1");
			// A successful write returns the number of bytes taken, here 1 for the single
			// character.
			if (ret != -2 && ret != 1)
				bad++;
		}
	});
	// Waits until reads are well under way, so the removal below meets running handlers. The "sn"
	// reader drives this count, since the type is served from the cache once a serial number is
	// there.
	while (host::coproc_calls(BATTERY_OEM_CT_SN) < 200)
		std::this_thread::yield();

	EXPECT_EQ(host::unbind(sh0), 0);
	// Set after the unbind has returned, so the threads keep calling during the removal and after
	// it.
	stop = true;
	// All threads must be joined before the vector goes out of scope, since destroying a running
	// std::thread ends the program.
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(host::drvdata(sh0), nullptr);
}

} // namespace
} // namespace battct_test
