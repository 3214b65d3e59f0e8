// SPDX-License-Identifier: GPL-2.0
// The chaos stage's judgements (runner/chaos_model.h): they take every answer
// that the driver gives for garbage, on the host, and refuse the answers
// that it never gives.
#include "chaos_model.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "battct_demo_board.h"
#include "host.h"
#include "host_backend.h"

namespace {

using chaos::access;
using chaos::bytes;
using chaos::offered;
using chaos::topology;

// The flags are positional. The second says the driver is bound, the third that a checker
// registration holds, and the last two that the device was probed or removed while the access ran.
// The first is set only in the two states where nothing changed, so kProbed and kRemoved leave it
// clear.
constexpr topology kBound = {true, true, true, false, false};
constexpr topology kUnbound = {true, false, false, false, false};
constexpr topology kProbed = {false, false, false, true, false};
constexpr topology kRemoved = {false, true, true, false, true};

// A record of Resp whose entries fill() sets.
template <class Resp, class Fill> bytes record(Fill fill)
{
	// Zeroing the whole record matters: a fill that sets no status leaves 0, which counts as
	// valid. offer_known() relies on this for role 0's serial number and signature.
	Resp resp = {};
	fill(resp.data);
	bytes b(sizeof(resp));
	std::memcpy(b.data(), &resp, sizeof(resp));
	return b;
}

// The serial number SAMPLE123AX4B5C6, packed.
const uint8_t kSampleSn[BATT_CT_SN_BIN_LEN] = {0x53, 0x41, 0x4D, 0x50, 0x4C, 0x45,
					       0x31, 0x23, 0xA5, 0x84, 0xB5, 0xC6};

// Role 0 answers every property; role 1 fails every status.
void offer_known(offered &offers)
{
	// Each failing entry of role 1 still carries a value, 8 here with status 5. A judge that
	// looked at the value and forgot the status would take "ic type : 8" and be caught by the page
	// cases.
	offers.offer(BATTERY_OEM_CT_IC_TYPE, record<batt_ct_ic_type_resp>([](auto &e) {
			     e[0] = {0, SINO_SH366003_TYPE};
			     e[1] = {5, SINO_DJY_TYPE};
		     }));
	offers.offer(BATTERY_OEM_CT_UID, record<batt_ct_uid_resp>([](auto &e) {
			     // The length is 3 but four bytes are set, so 0x77 lies past the end and must not
			     // show up in a page.
			     e[0] = {0, 3, {0xAB, 0x01, 0xFF, 0x77}};
			     // Same three bytes as role 0, so only the negative status can make "uid:AB01FF"
			     // wrong for role 1.
			     e[1] = {-1, 3, {0xAB, 0x01, 0xFF}};
		     }));
	offers.offer(BATTERY_OEM_CT_SN, record<batt_ct_sn_resp>([](auto &e) {
			     // The packing mixes whole bytes and half bytes. 53 41 4D 50 4C 45 31 are the
			     // characters "SAMPLE1", 23 is the digits 2 and 3, A5 84 splits into A, 58 ('X')
			     // and 4, and B5 C6 gives B5C6: 16 characters from 12 bytes.
			     std::memcpy(e[0].sn, kSampleSn, sizeof(kSampleSn));
			     e[1].status = 2;
		     }));
	offers.offer(BATTERY_OEM_CT_AUTH, record<batt_ct_auth_resp>([](auto &e) {
			     // A value other than 0 and 1 shows whether the result is reduced to pass or fail:
			     // -3 must print as "auth : 1". Role 1 holds a passing value behind a failing
			     // status, so it has no pass to offer.
			     e[0] = {0, -3};
			     e[1] = {7, 1};
		     }));
	offers.offer(BATTERY_OEM_CT_ACT_SIGN, record<batt_ct_act_sign_resp>([](auto &e) {
			     // Each byte equals its index, so a shifted, swapped or shortened signature
			     // differs from the expected page.
			     for (int i = 0; i < BATT_CT_ACT_SIGN_LEN; i++)
				     e[0].act_sign[i] = uint8_t(i);
			     e[1].status = 9;
		     }));
	offers.offer(BATTERY_OEM_CT_ORIGINAL_MARK, record<batt_ct_original_mark_resp>([](auto &e) {
			     // A negative mark checks that the sign survives, both in the page and in the
			     // checker's value.
			     e[0] = {0, -9};
			     e[1] = {1, 0};
		     }));
	offers.offer(BATTERY_OEM_CT_ACT_LOCK, record<batt_ct_actsign_lock_resp>([](auto &e) {
			     e[0] = {0, 1};
			     e[1] = {3, 0};
		     }));
}

// An access during which no record was offered: begin and end are the same mark, so only what was
// offered before the call can explain the answer. Call it after the last offer that the answer may
// rest on.
access settled_access(const offered &offers, int role, topology t = kBound)
{
	return {role, offers.now(), offers.now(), t};
}

std::string read_page(const offered &offers, int role, const std::string &file,
		      const std::string &page)
{
	// The result's count is the page's own size, as a complete read returns it. The judge returns
	// an empty string for an answer it takes and a complaint otherwise.
	return chaos::judge_read(offers, settled_access(offers, role), file,
				 {int64_t(page.size()), page});
}

// ---- the driver's own answers ---------------------------------------------------

// The host driver on the demo board, its coprocessor answering garbage that
// changes between rounds, with failures now and then: every answer of every
// file, write, registration and operation must be taken, with the device
// bound, unbound and bound again, and every line that the driver logs.
TEST(ChaosModel, TakesEveryAnswerOfTheDriverForGarbage)
{
	host_backend host;
	const std::vector<std::string> nodes =
		host.load_board(std::string_view(reinterpret_cast<const char *>(
							 battct_demo_board_dtb.data()),
						 battct_demo_board_dtb.size()),
				"demo-board.dtb");
	// The order is part of the check: the loops below use the index in nodes as the role, so sh0
	// must be role 0 and sh1 role 1.
	ASSERT_EQ(nodes, (std::vector<std::string>{"sh0", "sh1"}));
	ASSERT_EQ(host.insmod(), 0);
	// The seed is fixed, so the generator yields the same numbers in each run and a failing round
	// can be reproduced.
	std::mt19937_64 rng(23);
	offered offers;
	std::vector<std::string> files;
#define TEST_FILE(name, mode, id) files.push_back(#name);
	// The names come from the driver's own table, so a file added there is read and written here
	// without a change to this test.
	SH_BATTCT_SYSFS_FILES(TEST_FILE)
#undef TEST_FILE
	bool registered[2] = {};
	unsigned pages = 0, failures = 0, registrations = 0, answers = 0, lines = 0;
	for (int round = 0; round < 400; round++) {
		for (const chaos::property &p : chaos::properties()) {
			const bytes garbage =
				chaos::garbage_record(p, chaos::garbage(rng() % 3), rng);
			// The model learns of the record before the coprocessor holds it, so no answer can
			// come from a record that the model does not know.
			offers.offer(p.id, garbage);
			host.coproc_set_record(p.id, garbage);
		}
		const bool failing = rng() % 4 == 0;
		if (failing) {
			offers.budget_set();
			// One to eight failures, with an error that is never 0: setting the lowest bit makes
			// it odd, and 0 would read as success. The model is told of the budget first, so that
			// a failure it causes is already explained.
			host.coproc_fail(std::nullopt, 1 + rng() % 8, int32_t(rng() | 1));
		}
		for (int role = 0; role < 2; role++) {
			const std::string &node = nodes[role];
			// The third flag follows what this node has really achieved so far, since a checker
			// operation is judged differently with and without a table.
			const topology bound = {true, true, registered[role], false, false};
			for (const std::string &file : files) {
				const access a = settled_access(offers, role, bound);
				const scenario::read_result r = host.read(node, file);
				ASSERT_EQ(chaos::judge_read(offers, a, file, r), "")
					<< node << "/" << file;
				pages++;
				// Counts the pages that report a failure; the bounds after the loop use the share
				// of them.
				failures += r.page.find(" fail\n") != std::string::npos;
				// Lengths run from 0 to 69, so empty texts and ones longer than a 16-character
				// serial number both occur. About three bytes in four are digits, the rest are
				// arbitrary and may be zero bytes or newlines. Read-only files get the text too,
				// and must refuse it.
				std::string text(rng() % 70, '\0');
				for (char &c : text)
					c = char(rng() % 4 ? '0' + rng() % 10 : rng());
				EXPECT_EQ(chaos::judge_write(a, file, text.size(),
							     host.write(node, file, text)),
					  "")
					<< node << "/" << file;
			}
			const access a = settled_access(offers, role, bound);
			const auto reg = host.checker_register(node);
			ASSERT_EQ(chaos::judge_register(offers, a, reg), "") << node;
			// A registration, once made, stays: a later attempt that fails on new garbage does not
			// take the table away. Only the unbind below clears the flag.
			registered[role] = registered[role] || (reg && reg->ret == 0);
			registrations += reg && reg->ret == 0;
			for (int op = 0; registered[role] && op < SH_BATTCT_CHECKER_OP_NUM; op++) {
				// The first argument runs from 0 to 4, a small range that often hits real
				// selectors; the second is any 32-bit value.
				const scenario::op_call call = {scenario::op(op),
								int32_t(rng() % 5), int32_t(rng())};
				// The loop runs only while the role is registered, so kBound, with its
				// registration flag set, is the true state here.
				const access b = settled_access(offers, role, kBound);
				const auto r = host.checker_op(node, call);
				ASSERT_EQ(chaos::judge_op(offers, b, call, r), "")
					<< node << " " << scenario::op_name(call.op);
				answers++;
			}
		}
		// The failures are switched off before the model hears that the budget is spent. After
		// that call, a failure in a new access needs a failing record to explain it.
		if (failing) {
			host.coproc_fail(std::nullopt, 0, 0);
			offers.budget_spent();
		}
		for (const host::log_record &rec : host::log_take()) {
			// As /dev/kmsg escapes it, behind the "<L>".
			const std::string text = host::log_format(rec).substr(3);
			// The level is judged along with the text, since a line's tag has to agree with it.
			ASSERT_EQ(chaos::judge_log_line(rec.level, text), "");
			lines++;
		}
		// Rounds 49, 99 and so on up to 399: eight unbinds in 400 rounds, each after the round's
		// answers and log lines are judged.
		if (round % 50 == 49) {
			ASSERT_EQ(host.unbind("sh1"), 0);
			const access gone = settled_access(offers, 1, kUnbound);
			EXPECT_EQ(chaos::judge_read(offers, gone, "uid", host.read("sh1", "uid")),
				  "");
			EXPECT_EQ(chaos::judge_write(gone, "sn", 1, host.write("sh1", "sn", "1")),
				  "");
			EXPECT_EQ(chaos::judge_register(offers, gone, host.checker_register("sh1")),
				  "");
			ASSERT_EQ(host.bind("sh1"), 0);
			// The registration went with the unbind, so operations on sh1 must wait until a later
			// round registers it again.
			registered[1] = false;
		}
	}
	// The garbage reached every path: values, failures, a table.
	EXPECT_GT(failures, pages / 10);
	// A share of failures between a tenth and nine tenths shows that the garbage was neither
	// nearly all valid nor nearly all failing; at either extreme the judgements above would have
	// tested little.
	EXPECT_LT(failures, pages * 9 / 10);
	EXPECT_GT(registrations, 10u);
	EXPECT_GT(answers, 100u);
	// Over 10000 lines in 400 rounds means more than 25 a round on average.
	EXPECT_GT(lines, 10000u);
}

// ---- pages --------------------------------------------------------------------

struct page_case {
	int role;
	const char *file;
	std::string page;
	bool taken;
};

TEST(ChaosModel, TakesOnlyThePagesOfOfferedEntries)
{
	offered offers;
	offer_known(offers);
	// Builds the page of role 0's signature, two upper-case digits a byte: "act_sign:000102" and
	// so on.
	std::string sign = "act_sign:";
	for (int i = 0; i < BATT_CT_ACT_SIGN_LEN; i++) {
		char two[3];
		std::snprintf(two, sizeof(two), "%02X", i);
		sign += two;
	}
	// Most refused pages differ from a taken one in a single point, such as a leading zero, a lost
	// newline or the case of a digit. The battery type "EL" is characters 5 and 4 of the serial
	// number SAMPLE..., in that order, which is why "LE" is refused.
	const page_case cases[] = {
		{0, "ic_type", "ic type : 7\n", true},
		{0, "ic_type", "ic type : 07\n", false},
		{0, "ic_type", "ic type : 7", false},
		{1, "ic_type", "ic type : 8\n", false},      // the value of a failing status
		{1, "ic_type", "get ic type fail\n", true},  // explained by its status
		{0, "ic_type", "get ic type fail\n", false}, // nothing explains it
		{0, "uid", "uid:AB01FF\n", true},
		{0, "uid", "uid:ab01ff\n", false},
		{0, "uid", "uid:AB01FF77\n", false}, // past uid_len
		{1, "uid", "uid:AB01FF\n", false},
		{1, "uid", "get uid fail\n", true},
		{0, "sn", "sn : SAMPLE123AX4B5C6\n", true},
		{0, "sn", "sn : SAMPLE123aX4b5c6\n", false},
		{0, "batt_type", "batt type : EL\n", true},
		{0, "batt_type", "batt type : LE\n", false},
		{1, "batt_type", "get batt type fail\n", true},
		{0, "auth", "auth : 1\n", true}, // any value but 0 passes
		{0, "auth", "auth : -3\n", false},
		{0, "auth", "auth : 0\n", false},
		{0, "actsig", sign + "\n", true},
		{0, "actsig", sign + "00\n", false},
		{0, "org_spar", "source : -9\n", true},
		{1, "org_spar", "source : 0\n", false},
		{0, "actsig_lock", "act sign lock : 1\n", true},
		{0, "actsig_lock", "not support\n", false},
		{1, "actsig_lock", "get act lock fail\n", true},
	};
	for (const page_case &c : cases)
		EXPECT_EQ(read_page(offers, c.role, c.file, c.page).empty(), c.taken)
			<< c.file << " role " << c.role << ": " << c.page;
}

// Zero bytes end the serial number where it is printed, and only its
// whole-byte positions can hold them.
TEST(ChaosModel, ShowsASerialNumberToItsFirstZeroByte)
{
	offered offers;
	uint8_t sn[BATT_CT_SN_BIN_LEN] = {};
	std::memcpy(sn, kSampleSn, sizeof(sn));
	// Replaces the 'P' of SAMPLE, so the number shows as "SAM" while the bytes behind it stay in
	// the record.
	sn[3] = 0; // position 3, whole
	offers.offer(BATTERY_OEM_CT_SN, record<batt_ct_sn_resp>([&](auto &e) {
			     std::memcpy(e[0].sn, sn, sizeof(sn));
			     // All zero bytes under status 0 are a valid but empty number, so the page has its
			     // label and nothing after it, not a failure.
			     std::memcpy(e[1].sn, bytes(12, 0).data(), 12);
		     }));
	EXPECT_EQ(read_page(offers, 0, "sn", "sn : SAM\n"), "");
	// The type is taken from positions 4 and 5, behind the zero byte, so the cut that shortens the
	// serial number does not touch it.
	EXPECT_EQ(read_page(offers, 0, "batt_type", "batt type : EL\n"), "");
	EXPECT_EQ(read_page(offers, 1, "sn", "sn : \n"), "");
	EXPECT_EQ(read_page(offers, 1, "batt_type", "batt type : \n"), "");
	EXPECT_NE(read_page(offers, 0, "sn", "sn : SAMPLE123AX4B5C6\n"), "");
}

// Which records may have answered an access: any offered by its end for a
// value (the cache may hold an older one), but for a failure only those
// that the stand-in may have held while it ran.
TEST(ChaosModel, JudgesAnAccessByTheRecordsOfferedWhileItRan)
{
	const auto ic_type = [](int32_t status, int32_t type) {
		return record<batt_ct_ic_type_resp>([&](auto &e) { e[0] = {status, type}; });
	};
	const auto read = [](const offered &o, const offered::mark &begin, const offered::mark &end,
			     const std::string &page) {
		return chaos::judge_read(o, {0, begin, end, kBound}, "ic_type",
					 {int64_t(page.size()), page});
	};
	offered offers;
	// In order: a failure (status 4), type 1, the mark one_on_its_way, type 2, the mark begin,
	// type 3, the mark end, and a second failure (status 6) that comes too late for any access
	// ending at end.
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(4, 0));
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(0, 1));
	const offered::mark one_on_its_way = offers.now();
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(0, 2));
	const offered::mark begin = offers.now();
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(0, 3));
	const offered::mark end = offers.now();
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(6, 4));

	EXPECT_EQ(read(offers, begin, end, "ic type : 1\n"), "") << "an older value cached";
	EXPECT_EQ(read(offers, begin, end, "ic type : 3\n"), "");
	EXPECT_NE(read(offers, begin, end, "ic type : 4\n"), "") << "offered after the end";
	// At begin the coprocessor may hold type 2 or still answer with type 1, both valid, and type 3
	// comes during the access. Neither the failure before them nor the one after the end can
	// explain the page.
	EXPECT_NE(read(offers, begin, end, "get ic type fail\n"), "")
		<< "the failing record was replaced twice before the start";
	EXPECT_EQ(read(offers, one_on_its_way, end, "get ic type fail\n"), "")
		<< "the stand-in may still answer the one before the last";

	// Budgets, once the stand-in holds only valid entries.
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(0, 5));
	// Two valid records are needed: after one alone, the failing record with status 6 would be the
	// one before the last and could still explain a failure.
	offers.offer(BATTERY_OEM_CT_IC_TYPE, ic_type(0, 6));
	EXPECT_NE(read(offers, offers.now(), offers.now(), "get ic type fail\n"), "");
	offers.budget_set();
	// Taken while the budget is open, so an access starting here may have met a failure even if
	// the budget is spent before it ends.
	const offered::mark failing = offers.now();
	EXPECT_EQ(read(offers, failing, offers.now(), "get ic type fail\n"), "") << "a budget left";
	offers.budget_spent();
	EXPECT_EQ(read(offers, failing, offers.now(), "get ic type fail\n"), "")
		<< "spent while it ran";
	EXPECT_NE(read(offers, offers.now(), offers.now(), "get ic type fail\n"), "")
		<< "spent before it began";
}

// ---- errors -------------------------------------------------------------------

struct error_case {
	const char *what;
	topology device;
	const char *file;
	// One number serves both calls: 3 is a full write of three bytes, and for a read it is the
	// length of a page whose text no record gives.
	int64_t ret; // of a read (3: a page that no record shows) and of a write of 3 bytes
	bool read_taken, write_taken;
};

TEST(ChaosModel, TakesOnlyTheErrorsThatTheDevicesChangesExplain)
{
	offered offers;
	offer_known(offers);
	// Each error is tied to one change: -ENOENT to a device without its files, -EINVAL to a probe
	// under way, -ENODEV to a removal while the file was open. The same error in another state is
	// refused.
	const error_case cases[] = {
		{"bound: no error", kBound, "sn", -ENOENT, false, false},
		{"without driver: the files are gone", kUnbound, "sn", -ENOENT, true, true},
		{"without driver: nothing else", kUnbound, "sn", -ENODEV, false, false},
		{"without driver: no page", kUnbound, "sn", 3, false, false},
		{"probed: not made yet", kProbed, "sn", -ENOENT, true, true},
		{"probed: no record yet", kProbed, "sn", -EINVAL, true, true},
		{"probed: nothing removed", kProbed, "sn", -ENODEV, false, false},
		{"removed while open", kRemoved, "sn", -ENODEV, true, true},
		{"removed: no probe", kRemoved, "sn", -EINVAL, false, false},
		{"removed: no other error", kRemoved, "sn", -EIO, false, false},
		{"a whole write", kBound, "sn", 3, false, true},
		{"a short write", kBound, "actsig", 2, false, false},
		{"read-only: refused", kBound, "uid", -EACCES, false, true},
		{"read-only: never taken", kBound, "uid", 3, false, false},
		{"writable: never refused", kBound, "sn", -EACCES, false, false},
	};
	for (const error_case &c : cases) {
		const access a = settled_access(offers, 0, c.device);
		std::string page;
		// Exactly three bytes, so that the page agrees with the count and is refused for its
		// content alone.
		if (c.ret == 3)
			page = "sn ";
		EXPECT_EQ(chaos::judge_read(offers, a, c.file, {c.ret, page}).empty(), c.read_taken)
			<< "read, " << c.what;
		EXPECT_EQ(chaos::judge_write(a, c.file, 3, c.ret).empty(), c.write_taken)
			<< "write, " << c.what;
	}
}

// ---- the checker ---------------------------------------------------------------

scenario::op_result answer(int32_t ret, std::optional<bytes> data = std::nullopt,
			   int32_t verdict = KEY_NOT_READ, int32_t value = INT_MAX)
{
	scenario::op_result r;
	r.ret = ret;
	// No data and empty data are different answers: the null flag is set only when the case passes
	// no buffer at all. The default verdict and value stand for outputs that the operation leaves
	// alone.
	r.data_null = !data;
	if (data) {
		r.data = *data;
		r.len = uint32_t(data->size());
	}
	r.verdict = verdict;
	r.value = value;
	return r;
}

struct op_case {
	const char *what;
	int role;
	scenario::op_call call;
	// Empty when there was no table to call through, which is not the same as an operation that
	// returned an error.
	std::optional<scenario::op_result> result;
	bool taken;
};

TEST(ChaosModel, TakesOnlyTheAnswersThatTheOperationsGive)
{
	using scenario::op;
	offered offers;
	offer_known(offers);
	const bytes sn(kSampleSn, kSampleSn + BATT_CT_SN_BIN_LEN);
	const bytes text = {'S', 'A', 'M', 'P', 'L', 'E', '1', '2',
			    '3', 'A', 'X', '4', 'B', '5', 'C', '6'};
	bytes lower = text;
	// Index 9 is the 'A' after "SAMPLE123", a half-byte digit, which must be handed out in upper
	// case.
	lower[9] = 'a';
	// The unique id and the signature are judged here by size, not content: 20 zero bytes are
	// taken although the record offers AB 01 FF, and 21 are refused. The type, the verdict and the
	// mark must match what was offered to that role.
	const op_case cases[] = {
		{"an offered type", 0, {op::get_ic_type}, answer(SINO_SH366003_TYPE), true},
		{"the failure's type", 1, {op::get_ic_type}, answer(LOCAL_IC_TYPE), true},
		{"a failing entry's type", 1, {op::get_ic_type}, answer(SINO_DJY_TYPE), false},
		{"a unique id", 0, {op::get_ic_uuid}, answer(0, bytes(20)), true},
		{"too long a unique id", 0, {op::get_ic_uuid}, answer(0, bytes(21)), false},
		{"a failure hands nothing", 0, {op::get_ic_uuid}, answer(-EINVAL, bytes(2)), false},
		{"the type's failure", 0, {op::get_batt_type}, answer(-EPERM), true},
		{"a type of 2 bytes", 0, {op::get_batt_type}, answer(0, bytes(3)), false},
		{"a serial number", 0, {op::get_batt_sn}, answer(0, text), true},
		{"its digits upper case", 0, {op::get_batt_sn}, answer(0, lower), false},
		{"a signature", 0, {op::prepare, RES_ACT}, answer(0, bytes(60)), true},
		{"RES_SN is no material", 0, {op::prepare, RES_SN}, answer(0), true},
		{"RES_SN hands nothing", 0, {op::prepare, RES_SN}, answer(0, bytes(2)), false},
		{"a pass", 0, {op::certification}, answer(0, std::nullopt, KEY_PASS), true},
		{"a pass never offered",
		 1,
		 {op::certification},
		 answer(0, std::nullopt, KEY_PASS),
		 false},
		{"a fail",
		 1,
		 {op::certification},
		 answer(-EINVAL, std::nullopt, KEY_FAIL_UNMATCH),
		 true},
		{"a refusal", 0, {op::set_act_signature, RES_ACT}, answer(0), true},
		{"a safe-info write",
		 0,
		 {op::set_batt_safe_info, BATT_CERT_READY, 7},
		 answer(0, std::nullopt, KEY_NOT_READ, 7),
		 true},
		{"an unknown selector",
		 0,
		 {op::set_batt_safe_info, 9, 7},
		 answer(0, std::nullopt, KEY_NOT_READ, 7),
		 false},
		{"the cycles",
		 0,
		 {op::get_batt_safe_info, BATT_CHARGE_CYCLES},
		 answer(0, std::nullopt, KEY_NOT_READ, -1),
		 true},
		{"an offered mark",
		 0,
		 {op::get_batt_safe_info, BATT_SPARE_PART},
		 answer(0, std::nullopt, KEY_NOT_READ, -9),
		 true},
		{"a mark never offered",
		 0,
		 {op::get_batt_safe_info, BATT_SPARE_PART},
		 answer(0, std::nullopt, KEY_NOT_READ, 1),
		 false},
		{"ready after a registration",
		 0,
		 {op::get_batt_safe_info, BATT_CERT_READY},
		 answer(0, std::nullopt, KEY_NOT_READ, CERT_READY),
		 true},
		{"not ready",
		 0,
		 {op::get_batt_safe_info, BATT_CERT_READY},
		 answer(0, std::nullopt, KEY_NOT_READ, CERT_UNREADY),
		 false},
		{"no table after a registration", 0, {op::get_ic_type}, std::nullopt, false},
	};
	for (const op_case &c : cases)
		EXPECT_EQ(chaos::judge_op(offers, settled_access(offers, c.role), c.call, c.result)
				  .empty(),
			  c.taken)
			<< c.what;

	// Without a registration there is no table to call through.
	const topology unregistered = {true, true, false, false, false};
	// The same empty result that the last case above refuses is taken once the registration flag
	// is clear.
	EXPECT_EQ(chaos::judge_op(offers, settled_access(offers, 0, unregistered),
				  {op::get_ic_type}, std::nullopt),
		  "");
}

TEST(ChaosModel, TakesARegistrationOfAnOfferedIcOnly)
{
	offered offers;
	offer_known(offers);
	// A successful registration returns 0 and the full number of operations; the failed ones carry
	// 0 operations.
	const scenario::register_result ok = {0, SH_BATTCT_CHECKER_OP_NUM};
	const scenario::register_result unmatched = {-ENXIO, 0};
	const scenario::register_result not_init = {-EINVAL, 0};
	EXPECT_EQ(chaos::judge_register(offers, settled_access(offers, 0), ok), "");
	// Role 1's record does name a type, but under status 5, so it cannot support a match; -ENXIO
	// is the answer that fits.
	EXPECT_NE(chaos::judge_register(offers, settled_access(offers, 1), ok), "")
		<< "role 1 was offered no valid IC type";
	EXPECT_EQ(chaos::judge_register(offers, settled_access(offers, 1), unmatched), "");
	EXPECT_NE(chaos::judge_register(offers, settled_access(offers, 0), not_init), "");
	// -EINVAL is taken only while a probe is under way; on a settled, bound device the line above
	// refuses it.
	EXPECT_EQ(chaos::judge_register(offers, settled_access(offers, 0, kProbed), not_init), "")
		<< "the probe window";
	// No answer at all fits only a device without its driver, so the bound one must give a result.
	EXPECT_NE(chaos::judge_register(offers, settled_access(offers, 0), std::nullopt), "");
	EXPECT_EQ(chaos::judge_register(offers, settled_access(offers, 0, kUnbound), std::nullopt),
		  "");
}

// ---- the log --------------------------------------------------------------------

struct log_case {
	int level;
	const char *text; // as /dev/kmsg shows it
	bool taken;
};

TEST(ChaosModel, TakesTheDriversLinesWithTheirTagOnly)
{
	const log_case cases[] = {
		{6, "[I/sh3603] sh_battct_probe probe begin", true},
		{3, "[I/sh3603] sh_battct_probe probe begin", false}, // the tag's level
		{3, "[E/sh3603] sh_battct_read_uid read glink fail role=0", true},
		{6, "[I/sh3603] sh_battct_sysfs_set_batt_sn sn=a\\x0ab len=3 role=0", true},
		{6, "[I/sh3603] uid_bin-2: 01 ff", true},
		{6, "[I/sh3603] the driver never says this", false},
		{6, "sh_battct_probe probe begin", false}, // its tag lost
		{6, "uid_bin-2: 01 ff", false},
		{3, "sh_battct_read_uid read glink fail role=0", false},
		{6, "platform sh0: deferred probe pending", true},
		{4, " sh_battct_sysfs_show+0x20/0x1a0 [pavex_sh366003_battct]", true},
	};
	for (const log_case &c : cases)
		EXPECT_EQ(chaos::judge_log_line(c.level, c.text).empty(), c.taken) << c.text;
}

} // namespace
