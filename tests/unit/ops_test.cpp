// SPDX-License-Identifier: GPL-2.0
// The registration call-back and the nine operations as the checker sees
// them: results, outs, the exact log lines and what is served from the cache.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "fixture.h"

namespace battct_test {
namespace {

// Gives n bytes that rise by one from first and wrap after 0xff. Each byte differs from its
// neighbours, so a shifted or partial copy shows: counting(0xe0, 20) runs from 0xe0 to 0xf3.
Bytes counting(uint8_t first, size_t n)
{
	Bytes bytes(n);
	for (size_t i = 0; i < n; i++)
		bytes[i] = static_cast<uint8_t>(first + i);
	return bytes;
}

// Bytes as a dump prints them: " 0a 1b".
std::string hex(const uint8_t *bytes, size_t n)
{
	std::string text;
	for (size_t i = 0; i < n; i++) {
		// Just fits a space, two digits and the terminator; a uint8_t never needs a third digit.
		char group[4];
		std::snprintf(group, sizeof(group), " %02x", bytes[i]);
		text += group;
	}
	return text;
}

std::string hex(const Bytes &bytes)
{
	return hex(bytes.data(), bytes.size());
}

// The common ground of the tests below. A test calls registered() first, takes a device's table
// with ops() and then compares results, log lines and the number of coprocessor calls, counted
// from the end of registration.
class Ops : public Board {
protected:
	// Both batteries answer with their own values and are registered; the log is cleared.
	void registered()
	{
		two_batteries();
		batteries();
		for (int role = 0; role < BATT_CT_ROLE_NUM; role++) {
			// Kept apart from the record, so tests can compare what an operation hands out with
			// what the coprocessor was told to answer, for either role.
			sn_of[role] = answered_sn(role);
			uid_of[role] = answered_uid(role);
			sign_of[role] = answered_act_sign(role);
		}
		// An ASSERT in a helper leaves just the helper, not the test that called it.
		ASSERT_EQ(host::checker_register(sh0)->ret, 0);
		ASSERT_EQ(host::checker_register(sh1)->ret, 0);
		// Taking the log also empties it, so the registration lines do not turn up in a test's
		// first comparison.
		log();
		// Read last, because the two registrations make calls of their own that requests() must
		// leave out.
		registered_calls = host::coproc_calls();
	}

	// Service calls since registered().
	uint64_t requests() const { return host::coproc_calls() - registered_calls; }

	// The table that the checker holds for the device.
	static struct batt_ct_ops ops(struct platform_device *pdev)
	{
		// Stays zeroed if the checker holds no table; the failed expectation then explains the
		// null slots a test would go on to call.
		struct batt_ct_ops table = {};
		EXPECT_TRUE(host::checker_call(pdev, [&](const struct batt_ct_ops &held) {
			// Copies the table out, so the operations tests call later run outside checker_call
			// and are not counted as in flight there.
			table = held;
		}));
		return table;
	}

	// What the coprocessor answers for each role after registered().
	Bytes sn_of[BATT_CT_ROLE_NUM], uid_of[BATT_CT_ROLE_NUM], sign_of[BATT_CT_ROLE_NUM];
	uint64_t registered_calls = 0;
};

// ---- registration ------------------------------------------------------------------

class Registration : public Ops {
protected:
	// Builds the lines a registration of role 0 logs before its verdict: the lock, then the type.
	// With lock_ret -22 the first line turns into the read error and the second reports lock 0,
	// whatever lock was passed. Callers append the matched or unmatch line themselves.
	static Lines check_lines(int32_t lock, int lock_ret, int32_t type)
	{
		const std::string t = std::to_string(type);
		Lines lines;
		if (lock_ret == 0)
			lines.push_back(
				info("sh_battct_read_actsign_lock lock=" + std::to_string(lock) +
				     "/" + std::to_string(lock) + " role=0"));
		else
			lines.push_back(err("sh_battct_read_actsign_lock read glink fail role=0"));
		lines.push_back(info("sh_battct_ic_ck act sign lock " +
				     std::to_string(lock_ret ? 0 : lock) +
				     " ret=" + std::to_string(lock_ret) + " role=0"));
		lines.push_back(
			info("sh_battct_read_ic_type type=" + t + " ic_type=" + t + " role=0"));
		lines.push_back(info("sh_battct_ic_ck ic type " + t + " role=0"));
		return lines;
	}

	// A table filled with 0xa5 bytes, so that a slot left alone differs from one set to null and
	// any write shows in a memcmp. Its pointers are invalid and must not be called before a
	// registration has filled them.
	static struct batt_ct_ops poisoned()
	{
		struct batt_ct_ops table;
		std::memset(&table, 0xa5, sizeof(table));
		return table;
	}
};

// A matching type is checked twice: through the checker, for slots, lines and readiness, and by a
// direct call on a poisoned table, for the exact function behind each slot.
TEST_F(Registration, TypesSevenAndEightFillEverySlotButPowerDown)
{
	for (int32_t type : {SINO_SH366003_TYPE, SINO_DJY_TYPE}) {
		SCOPED_TRACE("type " + std::to_string(type));
		// Starts over for each type, as readiness and the cached type of the first would otherwise
		// carry into the second.
		host::reset();
		two_batteries();
		coproc_ic_type(0, type);
		// The other battery gets a type that does not match, so a registration that looked at the
		// wrong role would fail here.
		coproc_ic_type(1, MAXIM_DS28E30_TYPE);

		const auto reg = host::checker_register(sh0);
		ASSERT_TRUE(reg);
		EXPECT_EQ(reg->ret, 0);
		// Ten slots less power_down.
		EXPECT_EQ(reg->slots, 9);
		Lines expected = check_lines(0, 0, type);
		expected.push_back(info("sh_battct_ct_ops_register ic matched role=0"));
		EXPECT_EQ(log(), expected);
		EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_READY);
		// Registering one device must not make the other one ready.
		EXPECT_EQ(record(sh1)->mem.cet_rdy, CERT_UNREADY);

		struct batt_ct_ops table = poisoned();
		ASSERT_EQ(sh_battct_ct_ops_register(sh0, &table), 0);
		EXPECT_EQ(table.get_ic_type, &sh_battct_get_ic_type);
		EXPECT_EQ(table.get_ic_uuid, &sh_battct_get_uid);
		EXPECT_EQ(table.get_batt_type, &sh_battct_get_batt_type);
		EXPECT_EQ(table.get_batt_sn, &sh_battct_get_batt_sn);
		EXPECT_EQ(table.prepare, &sh_battct_prepare);
		EXPECT_EQ(table.certification, &sh_battct_certification);
		EXPECT_EQ(table.set_act_signature, &sh_battct_set_act_signature);
		EXPECT_EQ(table.set_batt_safe_info, &sh_battct_set_batt_safe_info);
		EXPECT_EQ(table.get_batt_safe_info, &sh_battct_get_batt_safe_info);
		// The poison makes this a real check: null here means that the registration wrote the
		// slot, not that it was skipped.
		EXPECT_EQ(table.power_down, nullptr);
		log();

		// The type read at registration stays cached for get_ic_type.
		const uint64_t calls = host::coproc_calls();
		EXPECT_EQ(ops(sh0).get_ic_type(sh0), type);
		EXPECT_EQ(host::coproc_calls(), calls);
		EXPECT_TRUE(log().empty());
	}
}

// The types tried are a named one, 9 just above the accepted 7 and 8, and a negative one. The
// refusal leaves the table and the readiness as they were, but the type that was read is still
// stored.
TEST_F(Registration, OtherTypesLeaveTableAndReadinessAlone)
{
	// The braces give the whole list one type, as a list that mixes the enum with plain integers
	// could not be deduced.
	for (int32_t type : {int32_t{MAXIM_DS28E30_TYPE}, 9, -1}) {
		SCOPED_TRACE("type " + std::to_string(type));
		host::reset();
		two_batteries();
		coproc_ic_type(0, type);
		coproc_ic_type(1, SINO_SH366003_TYPE);

		struct batt_ct_ops table = poisoned();
		const struct batt_ct_ops before = table;
		EXPECT_EQ(sh_battct_ct_ops_register(sh0, &table), -6);
		Lines expected = check_lines(0, 0, type);
		expected.push_back(err("sh_battct_ct_ops_register ic unmatch role=0"));
		EXPECT_EQ(log(), expected);
		EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);
		EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_UNREADY);
		// The type is cached all the same.
		EXPECT_TRUE(record(sh0)->mem.ic_type_ready);
		EXPECT_EQ(record(sh0)->mem.ic_type, type);
		// The same refusal seen through the checker, which then holds no table for the device.
		EXPECT_EQ(host::checker_register(sh0)->ret, -6);
		EXPECT_FALSE(host::checker_call(sh0, [](const batt_ct_ops &) {}));
	}
}

// A device registers with a good type and then again with another. The second attempt fails, but
// it takes back neither the readiness nor the table of the first.
TEST_F(Registration, LaterMismatchKeepsEarlierReadinessAndTable)
{
	two_batteries();
	coproc_ic_type(0, SINO_SH366003_TYPE);
	ASSERT_EQ(host::checker_register(sh0)->ret, 0);
	// Registration asks for the type again although one is cached; otherwise this change would go
	// unnoticed and the next attempt would pass.
	coproc_ic_type(0, NXP_A1007_TYPE);
	log();

	EXPECT_EQ(host::checker_register(sh0)->ret, -6);
	EXPECT_EQ(log().back(), err("sh_battct_ct_ops_register ic unmatch role=0"));
	EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_READY);
	// The table is the earlier one but the answer is new: the operation reads the device's record,
	// where the failed registration has stored the type it saw.
	EXPECT_EQ(ops(sh0).get_ic_type(sh0), NXP_A1007_TYPE);
}

// The lock value goes to the log and has no say in the match. Neither a lock of 1 nor a read that
// fails for good keeps the registration from returning 0.
TEST_F(Registration, LockIsOnlyReportedAndItsFailureDoesNotStopTheMatch)
{
	two_batteries();
	coproc_ic_type(0, SINO_SH366003_TYPE);
	coproc_lock(0, 1);
	// A value of its own for the other role, which would appear in the lines if the roles were
	// mixed up.
	coproc_lock(1, 5);

	EXPECT_EQ(host::checker_register(sh0)->ret, 0);
	Lines expected = check_lines(1, 0, SINO_SH366003_TYPE);
	expected.push_back(info("sh_battct_ct_ops_register ic matched role=0"));
	EXPECT_EQ(log(), expected);

	// Five failures use up all the attempts of one read; with four the last attempt would succeed.
	host::coproc_fail(BATTERY_OEM_CT_ACT_LOCK, 5);
	EXPECT_EQ(host::checker_register(sh0)->ret, 0);
	// The lock is still 1 at the coprocessor, but after a failed read the log shows 0 with
	// ret=-22.
	expected = check_lines(1, -22, SINO_SH366003_TYPE);
	expected.push_back(info("sh_battct_ct_ops_register ic matched role=0"));
	EXPECT_EQ(log(), expected);
	// One call for the first registration and five for the second.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_ACT_LOCK), 6u);
}

// With no type to compare, registration ends like one with a wrong type: -6, the table untouched
// and the device not ready. Here the type is not marked as cached, so a later request reads it
// again.
TEST_F(Registration, FailedTypeReadIsAMismatch)
{
	two_batteries();
	coproc_ic_type(0, SINO_SH366003_TYPE);
	host::coproc_fail(BATTERY_OEM_CT_IC_TYPE, 5);

	struct batt_ct_ops table = poisoned();
	const struct batt_ct_ops before = table;
	EXPECT_EQ(sh_battct_ct_ops_register(sh0, &table), -6);
	EXPECT_EQ(log(), (Lines{info("sh_battct_read_actsign_lock lock=0/0 role=0"),
				info("sh_battct_ic_ck act sign lock 0 ret=0 role=0"),
				err("sh_battct_read_ic_type read glink fail role=0"),
				err("sh_battct_ic_ck get ic type fail role=0"),
				err("sh_battct_ct_ops_register ic unmatch role=0")}));
	EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);
	EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_UNREADY);
	EXPECT_FALSE(record(sh0)->mem.ic_type_ready);
	// Two full retry cycles: five lock and five type attempts.
	EXPECT_EQ(host::coproc_calls(), 6u);
	// The lock read succeeds on its first call and the type read takes five, which makes the six
	// calls. The host's clock stands at 2500 ms, or 500 for each failed attempt.
	EXPECT_EQ(host::clock_ms(), 2500u);
}

// The two batteries get opposite types, so each registration can give its expected result only by
// looking at its own role.
TEST_F(Registration, OnlyTheOwnRoleDecides)
{
	two_batteries();
	coproc_ic_type(0, MAXIM_DS28E30_TYPE);
	coproc_ic_type(1, SINO_SH366003_TYPE);

	EXPECT_EQ(host::checker_register(sh0)->ret, -6);
	EXPECT_EQ(host::checker_register(sh1)->ret, 0);
	EXPECT_EQ(log().back(), info("sh_battct_ct_ops_register ic matched role=1"));
	EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_UNREADY);
	EXPECT_EQ(record(sh1)->mem.cet_rdy, CERT_READY);
}

// Fixes the order of the checks. A null table gives -6 with or without a record, so it is tested
// before the lookup; a missing record gives -22 and a line of its own.
TEST_F(Registration, NullArgumentsComeBeforeTheRecord)
{
	two_batteries();
	coproc_ic_type(0, SINO_SH366003_TYPE);
	struct batt_ct_ops table = poisoned();
	const struct batt_ct_ops before = table;

	EXPECT_EQ(sh_battct_ct_ops_register(sh0, nullptr), -6);
	EXPECT_EQ(sh_battct_ct_ops_register(nullptr, &table), -6);
	EXPECT_EQ(log(), (Lines{err("sh_battct_ct_ops_register bco/pdev NULL"),
				err("sh_battct_ct_ops_register bco/pdev NULL")}));

	// An unbound device has no record: probe never stored one, or remove took it.
	ASSERT_EQ(host::unbind(sh0), 0);
	log();
	EXPECT_EQ(sh_battct_ct_ops_register(sh0, nullptr), -6);
	EXPECT_EQ(sh_battct_ct_ops_register(sh0, &table), -22);
	EXPECT_EQ(log(), (Lines{err("sh_battct_ct_ops_register bco/pdev NULL"),
				err("sh_battct_ct_ops_register dev not init")}));
	EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);
	// None of the four calls got as far as the lock or the type read.
	EXPECT_EQ(host::coproc_calls(), 0u);
}

// ---- arguments and records -----------------------------------------------------------

struct ArgCase {
	const char *what;
	// Gets the device from the loop. Cases for a null device ignore it and pass nullptr
	// themselves, so one loop can run both kinds.
	std::function<int(struct platform_device *pdev)> call;
	int result;
	const char *line; // error text, or null for none
};

// Each case makes one argument null and leaves the others valid, which shows that each is checked
// by itself. The refusals must not reach the coprocessor or write to the arguments that are valid.
TEST_F(Ops, NullArgumentsAreRefusedWithoutARequest)
{
	registered();
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	struct batt_res res = {};
	enum key_cr verdict = KEY_NOT_READ;
	int32_t value = 0;
	// get_ic_type returns a type and has no error code, so for a null device it gives 0 without a
	// line. The res argument of get_batt_sn has no case because it may be null, as the call after
	// the table shows.
	const ArgCase cases[] = {
		{"get_ic_type pdev",
		 [](auto) { return static_cast<int>(sh_battct_get_ic_type(nullptr)); }, 0, nullptr},
		{"get_uid pdev", [&](auto) { return sh_battct_get_uid(nullptr, &p, &len); }, -22,
		 "sh_battct_get_uid pointer NULL"},
		{"get_uid uuid", [&](auto d) { return sh_battct_get_uid(d, nullptr, &len); }, -22,
		 "sh_battct_get_uid pointer NULL"},
		{"get_uid len", [&](auto d) { return sh_battct_get_uid(d, &p, nullptr); }, -22,
		 "sh_battct_get_uid pointer NULL"},
		{"get_batt_type pdev",
		 [&](auto) { return sh_battct_get_batt_type(nullptr, &p, &len); }, -22,
		 "sh_battct_get_batt_type pointer NULL"},
		{"get_batt_type type",
		 [&](auto d) { return sh_battct_get_batt_type(d, nullptr, &len); }, -22,
		 "sh_battct_get_batt_type pointer NULL"},
		{"get_batt_type len",
		 [&](auto d) { return sh_battct_get_batt_type(d, &p, nullptr); }, -22,
		 "sh_battct_get_batt_type pointer NULL"},
		{"get_batt_sn pdev",
		 [&](auto) { return sh_battct_get_batt_sn(nullptr, &res, &p, &len); }, -22,
		 "sh_battct_get_batt_sn pointer NULL"},
		{"get_batt_sn sn",
		 [&](auto d) { return sh_battct_get_batt_sn(d, &res, nullptr, &len); }, -22,
		 "sh_battct_get_batt_sn pointer NULL"},
		{"get_batt_sn size",
		 [&](auto d) { return sh_battct_get_batt_sn(d, &res, &p, nullptr); }, -22,
		 "sh_battct_get_batt_sn pointer NULL"},
		{"prepare pdev", [&](auto) { return sh_battct_prepare(nullptr, RES_CT, &res); },
		 -22, "sh_battct_prepare pointer NULL"},
		{"prepare res", [&](auto d) { return sh_battct_prepare(d, RES_CT, nullptr); }, -22,
		 "sh_battct_prepare pointer NULL"},
		{"certification pdev",
		 [&](auto) { return sh_battct_certification(nullptr, &res, &verdict); }, -22,
		 "sh_battct_certification pointer NULL"},
		{"certification res",
		 [&](auto d) { return sh_battct_certification(d, nullptr, &verdict); }, -22,
		 "sh_battct_certification pointer NULL"},
		{"certification verdict",
		 [&](auto d) { return sh_battct_certification(d, &res, nullptr); }, -22,
		 "sh_battct_certification pointer NULL"},
		{"set_batt_safe_info pdev",
		 [&](auto) {
			 return sh_battct_set_batt_safe_info(nullptr, BATT_CERT_READY, &value);
		 },
		 -22, "sh_battct_set_batt_safe_info pointer NULL"},
		{"set_batt_safe_info value",
		 [&](auto d) { return sh_battct_set_batt_safe_info(d, BATT_CERT_READY, nullptr); },
		 -22, "sh_battct_set_batt_safe_info pointer NULL"},
		{"get_batt_safe_info pdev",
		 [&](auto) {
			 return sh_battct_get_batt_safe_info(nullptr, BATT_CHARGE_CYCLES, &value);
		 },
		 -22, "sh_battct_get_batt_safe_info: pointer NULL"},
		{"get_batt_safe_info value",
		 [&](auto d) {
			 return sh_battct_get_batt_safe_info(d, BATT_CHARGE_CYCLES, nullptr);
		 },
		 -22, "sh_battct_get_batt_safe_info: pointer NULL"},
	};
	// Caches the serial number, so that the last check can notice a refused BATT_CERT_READY
	// clearing sn_ready. The call sets p and len, which are therefore put back before the loop.
	ASSERT_EQ(sh_battct_get_batt_sn(sh0, nullptr, &p, &len), 0);
	p = nullptr;
	len = 0;
	log();
	// Taken after the call above, whose read of the serial number must not count against the
	// cases.
	const uint64_t calls = host::coproc_calls();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(sh0), c.result);
		EXPECT_EQ(log(), c.line ? Lines{err(c.line)} : Lines{});
	}
	EXPECT_EQ(host::coproc_calls(), calls);
	// The outs are shared by all cases and checked once after the loop, so a write by one of them
	// is still seen here.
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(verdict, KEY_NOT_READ);
	EXPECT_EQ(value, 0);
	EXPECT_TRUE(record(sh0)->mem.sn_ready) << "a refused BATT_CERT_READY clears nothing";
}

// Without a record the operations do not agree: most return -19, get_batt_sn and
// set_batt_safe_info return -22, and get_ic_type gives LOCAL_IC_TYPE without a line. The tests
// hold callers' view of these differences steady.
TEST_F(Ops, DeviceWithoutRecordGetsEachOperationsOwnAnswer)
{
	registered();
	ASSERT_EQ(host::unbind(sh0), 0);
	log();
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	struct batt_res res = {};
	enum key_cr verdict = KEY_NOT_READ;
	int32_t value = 0;
	const ArgCase cases[] = {
		{"get_ic_type", [](auto d) { return static_cast<int>(sh_battct_get_ic_type(d)); },
		 LOCAL_IC_TYPE, nullptr},
		{"get_uid", [&](auto d) { return sh_battct_get_uid(d, &p, &len); }, -19,
		 "sh_battct_get_uid ic not init"},
		{"get_batt_type", [&](auto d) { return sh_battct_get_batt_type(d, &p, &len); }, -19,
		 "sh_battct_get_batt_type ic not init"},
		{"get_batt_sn", [&](auto d) { return sh_battct_get_batt_sn(d, &res, &p, &len); },
		 -22, "sh_battct_get_batt_sn ic not init"},
		{"prepare", [&](auto d) { return sh_battct_prepare(d, RES_CT, &res); }, -19,
		 "sh_battct_prepare ic not init"},
		{"certification",
		 [&](auto d) { return sh_battct_certification(d, &res, &verdict); }, -19,
		 "sh_battct_certification dev not init"},
		{"set_batt_safe_info",
		 [&](auto d) { return sh_battct_set_batt_safe_info(d, BATT_CERT_READY, &value); },
		 -22, "sh_battct_set_batt_safe_info ic not init"},
		{"get_batt_safe_info",
		 [&](auto d) {
			 return sh_battct_get_batt_safe_info(d, BATT_CHARGE_CYCLES, &value);
		 },
		 -19, "sh_battct_get_batt_safe_info ic not init"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(sh0), c.result);
		EXPECT_EQ(log(), c.line ? Lines{err(c.line)} : Lines{});
	}
	EXPECT_EQ(requests(), 0u);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(res.data, nullptr);
	// A missing record leaves the verdict alone, unlike a failed read of the verdict, which sets
	// KEY_FAIL_UNMATCH.
	EXPECT_EQ(verdict, KEY_NOT_READ);
	EXPECT_EQ(value, 0);
}

// The operation uses none of its arguments: a null device, a null resource and a selector that
// disagrees with the resource's type all give 0 and the same line. With no device there is no role
// to log.
TEST_F(Ops, SetActSignatureIsOnlyLoggedEvenWithoutADevice)
{
	registered();
	const struct batt_res res = {nullptr, 0, RES_ACT};

	EXPECT_EQ(ops(sh0).set_act_signature(nullptr, RES_ACT, nullptr), 0);
	EXPECT_EQ(ops(sh0).set_act_signature(sh0, RES_CT, &res), 0);
	EXPECT_EQ(log(),
		  (Lines{info("sh_battct_set_act_signature operation banned in user mode"),
			 info("sh_battct_set_act_signature operation banned in user mode")}));
	EXPECT_EQ(requests(), 0u);
}

// ---- values and the cache ---------------------------------------------------------------

TEST_F(Ops, FirstRequestsReadThroughWithTheirLines)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	// The operations hand out pointers into this record and not copies, so the tests compare
	// addresses as well as bytes.
	struct sh_battct_mem *mem = &record(sh0)->mem;
	const uint8_t *p = nullptr;
	uint32_t len = 0;

	EXPECT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	EXPECT_EQ(p, mem->uid);
	EXPECT_EQ(Bytes(p, p + len), uid_of[0]);
	EXPECT_EQ(log(), (Lines{info("sh_battct_read_uid succ role=0"),
				info("uid_bin-20:" + hex(uid_of[0]))}));

	EXPECT_EQ(table.get_batt_sn(sh0, nullptr, &p, &len), 0);
	EXPECT_EQ(p, mem->sn);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "0123456789ABCDEF");
	// The length of 16 leaves out a zero that follows the characters, so the number can also be
	// read as a string.
	EXPECT_EQ(p[16], 0);
	EXPECT_EQ(log(), Lines{info(kSnBinDump)});

	// The 77 is no selector the test uses; it has to come back unchanged because prepare fills
	// data and len but leaves type to the caller.
	struct batt_res res = {nullptr, 0, 77};
	EXPECT_EQ(table.prepare(sh0, RES_ACT, &res), 0);
	EXPECT_EQ(res.data, mem->act_sign);
	EXPECT_EQ(Bytes(res.data, res.data + res.len), sign_of[0]);
	EXPECT_EQ(res.type, 77);
	EXPECT_EQ(log(), (Lines{info("sh_battct_read_act_sign succ role=0"),
				info("ract_sign-60:" + hex(sign_of[0]))}));

	// Differs from the expected answer, so the value is known to have been written.
	int32_t value = 99;
	EXPECT_EQ(table.get_batt_safe_info(sh0, BATT_SPARE_PART, &value), 0);
	EXPECT_EQ(value, BATTERY_ORIGINAL);
	EXPECT_EQ(log(), Lines{info("sh_battct_read_source original_mark=0 role=0")});

	// One call for each value: a first request costs a single read when nothing fails.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_UID), 1u);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 1u);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_ACT_SIGN), 1u);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_ORIGINAL_MARK), 1u);
}

// An operation's result and the bytes behind its pointer and length outs.
std::string pointer_outs(const std::function<int(const uint8_t **, uint32_t *)> &op)
{
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	const int ret = op(&p, &len);

	// Turns the outs into text at once, because the pointer leads into the record and a later read
	// may overwrite those bytes. A success gives "0 30 31" and so on, a failure that leaves the
	// outs alone gives just "-22".
	return std::to_string(ret) + hex(p, len);
}

// The same description for operations that fill a batt_res; an untouched one has length 0 and adds
// nothing to the result.
std::string res_outs(const std::function<int(struct batt_res *)> &op)
{
	struct batt_res res = {};
	const int ret = op(&res);

	return std::to_string(ret) + hex(res.data, res.len);
}

// One operation and the property it costs. The property need not carry the operation's name:
// get_batt_type is derived from the serial number and so counts calls for that.
struct CacheCase {
	const char *what;
	enum tolvane_glink_oem_property_id property;
	// True when a second call must be answered from the record, false when it has to ask the
	// coprocessor again.
	bool cached;
	// Calls the operation and describes its result and outs.
	std::function<std::string(const struct batt_ct_ops &, struct platform_device *)> call;
};

// Each operation runs twice, with all the coprocessor's answers changed in between. A cached one
// must repeat its first result without any call, an uncached one must give the new result with one
// more.
TEST_F(Ops, ReadyValuesAreServedFromTheCacheAndMaterialIsReadAfresh)
{
	const CacheCase cases[] = {
		{"get_ic_uuid", BATTERY_OEM_CT_UID, true,
		 [](const auto &t, auto d) {
			 return pointer_outs(
				 [&](auto p, auto len) { return t.get_ic_uuid(d, p, len); });
		 }},
		{"get_batt_sn", BATTERY_OEM_CT_SN, true,
		 [](const auto &t, auto d) {
			 return pointer_outs([&](auto p, auto len) {
				 return t.get_batt_sn(d, nullptr, p, len);
			 });
		 }},
		{"prepare RES_ACT", BATTERY_OEM_CT_ACT_SIGN, true,
		 [](const auto &t, auto d) {
			 return res_outs([&](auto res) { return t.prepare(d, RES_ACT, res); });
		 }},
		{"get_batt_safe_info BATT_SPARE_PART", BATTERY_OEM_CT_ORIGINAL_MARK, true,
		 [](const auto &t, auto d) {
			 int32_t value = -99;
			 int ret = t.get_batt_safe_info(d, BATT_SPARE_PART, &value);
			 return std::to_string(ret) + " " + std::to_string(value);
		 }},
		{"get_batt_type", BATTERY_OEM_CT_SN, true,
		 [](const auto &t, auto d) {
			 return pointer_outs(
				 [&](auto p, auto len) { return t.get_batt_type(d, p, len); });
		 }},
		{"prepare RES_CT", BATTERY_OEM_CT_UID, false,
		 [](const auto &t, auto d) {
			 return res_outs([&](auto res) { return t.prepare(d, RES_CT, res); });
		 }},
		{"certification", BATTERY_OEM_CT_AUTH, false,
		 [](const auto &t, auto d) {
			 struct batt_res res = {};
			 enum key_cr verdict = KEY_NOT_READ;
			 int ret = t.certification(d, &res, &verdict);
			 return std::to_string(ret) + " " + std::to_string(verdict);
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case needs empty caches, since get_batt_sn would otherwise leave the serial number
		// behind for get_batt_type.
		host::reset();
		registered();
		// Passes at first and is turned to 0 later, so that a repeated certification has something
		// different to report.
		coproc_auth(0, 1);
		const struct batt_ct_ops table = ops(sh0);

		const std::string first = c.call(table, sh0);
		EXPECT_EQ(host::coproc_calls(c.property), 1u);
		// The coprocessor now answers something else for every property.
		coproc_uid(0, uid_of[1]);
		coproc_sn(0, sn_of[1]);
		coproc_act_sign(0, sign_of[1]);
		coproc_mark(0, BATTERY_SPARE_PART);
		coproc_auth(0, 0);
		// Counts calls for all properties, so a cached operation cannot hide a read of some other
		// value.
		const uint64_t calls = host::coproc_calls();

		const std::string again = c.call(table, sh0);
		if (c.cached) {
			EXPECT_EQ(again, first);
			EXPECT_EQ(host::coproc_calls(), calls);
		} else {
			// A new call alone would not be enough: the fresh answer must also be what the caller
			// gets.
			EXPECT_NE(again, first);
			EXPECT_EQ(host::coproc_calls(c.property), 2u);
		}
	}
}

// An operation with the lines that tell a shared fetch from separate ones. Lines of the reader
// appear once however many callers there are, while the operation's own failure line appears once
// for each.
struct SharedFetchCase {
	const char *what;
	enum tolvane_glink_oem_property_id property;
	const char *fetched_line; // the reader's, once per fetch that succeeds
	const char *failed_line;  // the reader's final line after five failures
	const char *op_line;      // the operation's own failure line, once per caller
	std::function<std::string(const struct batt_ct_ops &, struct platform_device *)> call;
};

// The operations that serve a cached value, on sh0, and what they log.
const std::vector<SharedFetchCase> &shared_fetch_cases()
{
	static const std::vector<SharedFetchCase> cases = {
		{"get_ic_uuid", BATTERY_OEM_CT_UID, "sh_battct_read_uid succ role=0",
		 "sh_battct_read_uid read glink fail role=0", "sh_battct_get_uid read fail role=0",
		 [](const auto &t, auto d) {
			 return pointer_outs(
				 [&](auto p, auto len) { return t.get_ic_uuid(d, p, len); });
		 }},
		{"get_batt_sn", BATTERY_OEM_CT_SN, kSnBinDump,
		 "sh_battct_read_sn glink fail ret=-110 role=0",
		 "sh_battct_get_batt_sn read fail role=0",
		 [](const auto &t, auto d) {
			 return pointer_outs([&](auto p, auto len) {
				 return t.get_batt_sn(d, nullptr, p, len);
			 });
		 }},
		{"get_batt_type", BATTERY_OEM_CT_SN, "sh_battct_read_batt_type batt_type=54 role=0",
		 "sh_battct_read_sn glink fail ret=-110 role=0",
		 "sh_battct_get_batt_type read fail role=0",
		 [](const auto &t, auto d) {
			 return pointer_outs(
				 [&](auto p, auto len) { return t.get_batt_type(d, p, len); });
		 }},
		{"prepare RES_ACT", BATTERY_OEM_CT_ACT_SIGN, "sh_battct_read_act_sign succ role=0",
		 "sh_battct_read_act_sign read glink fail role=0",
		 "sh_battct_get_act_sign read fail role=0",
		 [](const auto &t, auto d) {
			 return res_outs([&](auto res) { return t.prepare(d, RES_ACT, res); });
		 }},
		{"get_batt_safe_info BATT_SPARE_PART", BATTERY_OEM_CT_ORIGINAL_MARK,
		 "sh_battct_read_source original_mark=0 role=0",
		 "sh_battct_read_source glink fail role=0", "sh_battct_get_source read fail role=0",
		 [](const auto &t, auto d) {
			 int32_t value = -99;
			 int ret = t.get_batt_safe_info(d, BATT_SPARE_PART, &value);
			 return std::to_string(ret) + " " + std::to_string(value);
		 }},
	};
	return cases;
}

// Counts whole lines that are equal to the given one, so a longer line that contains it does not
// count.
size_t count(const Lines &lines, const std::string &line)
{
	return std::count(lines.begin(), lines.end(), line);
}

// Waits up to 20 s for done(), and tells whether it came.
bool wait_for(const std::function<bool()> &done)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (!done() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	return done();
}

// Callers that find a value not ready while another's fetch of it is in
// flight wait for that fetch and serve its result, success or failure.
TEST_F(Ops, ConcurrentColdCallsShareOneFetch)
{
	constexpr unsigned kCallers = 8;
	for (const SharedFetchCase &c : shared_fetch_cases()) {
		for (const bool fails : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (fails ? ", failing" : ""));
			host::reset();
			registered();
			const struct batt_ct_ops table = ops(sh0);
			if (fails)
				host::coproc_fail(c.property, 5);
			std::vector<std::string> results(kCallers);

			// The first fetch is held at the coprocessor until every other caller waits for it.
			host::coproc_hold(true);
			std::vector<std::thread> callers;
			for (unsigned i = 0; i < kCallers; i++)
				callers.emplace_back([&, i] { results[i] = c.call(table, sh0); });
			wait_for([&] {
				return host::coproc_calls(c.property) == 1 &&
				       host::bit_waiters() == kCallers - 1;
			});
			const unsigned waiting = host::bit_waiters();
			host::coproc_hold(false);
			for (auto &t : callers)
				t.join();
			// Unshared fetches fail every case alike: one deadline is enough.
			ASSERT_EQ(waiting, kCallers - 1) << "callers wait for the fetch in flight";

			const Lines lines = log();
			EXPECT_EQ(std::count(results.begin(), results.end(), results[0]), kCallers);
			if (fails) {
				EXPECT_EQ(host::coproc_calls(c.property), 5u);
				EXPECT_EQ(count(lines, err(c.failed_line)), 1u);
				EXPECT_EQ(count(lines, err(c.op_line)), kCallers);
			} else {
				EXPECT_EQ(host::coproc_calls(c.property), 1u);
				EXPECT_EQ(count(lines, info(c.fetched_line)), 1u);
				EXPECT_EQ(results[0], c.call(table, sh0))
					<< "the value the cache serves";
			}
		}
	}
}

// Fetches of two values that fail at once, each with callers waiting for
// it: every caller gets its own value's failure, after the five calls of its
// value's one fetch. The waiters wake only once both fetches have ended, so
// that both failures are marked before either value's waiters look.
TEST_F(Ops, TwoFailingFetchesFailEachOnesOwnWaiters)
{
	constexpr unsigned kCallers = 5; // of each value
	const std::vector<SharedFetchCase> &cases = shared_fetch_cases();
	for (size_t i = 0; i < cases.size(); i++) {
		for (size_t j = i + 1; j < cases.size(); j++) {
			const SharedFetchCase *pair[] = {&cases[i], &cases[j]};
			// The battery type is read through the serial number's property.
			if (pair[0]->property == pair[1]->property)
				continue;
			SCOPED_TRACE(std::string(pair[0]->what) + " with " + pair[1]->what);
			host::reset();
			registered();
			const struct batt_ct_ops table = ops(sh0);
			struct sh_battct_dev *di = record(sh0);
			for (const SharedFetchCase *c : pair)
				host::coproc_fail(c->property, 5);

			host::coproc_hold(true);
			std::vector<std::string> results(2 * kCallers);
			std::vector<std::thread> callers;
			for (unsigned k = 0; k < 2 * kCallers; k++)
				callers.emplace_back([&, k] {
					results[k] = pair[k / kCallers]->call(table, sh0);
				});
			const bool waiting = wait_for([&] {
				return host::coproc_calls(pair[0]->property) == 1 &&
				       host::coproc_calls(pair[1]->property) == 1 &&
				       host::bit_waiters() == 2 * (kCallers - 1);
			});
			host::hold_bit_waiters(true);
			host::coproc_hold(false);
			const bool ended = wait_for([&] {
				return __atomic_load_n(&di->fetching, __ATOMIC_ACQUIRE) == 0;
			});
			host::hold_bit_waiters(false);
			for (auto &t : callers)
				t.join();
			ASSERT_TRUE(waiting) << "each value's other callers wait for its fetch";
			ASSERT_TRUE(ended) << "both fetches end";

			const Lines lines = log();
			for (unsigned k = 0; k < 2; k++) {
				const SharedFetchCase &c = *pair[k];
				EXPECT_EQ(host::coproc_calls(c.property), 5u) << c.what;
				EXPECT_EQ(count(lines, err(c.failed_line)), 1u) << c.what;
				EXPECT_EQ(count(lines, err(c.op_line)), kCallers) << c.what;
				const auto first = results.begin() + k * kCallers;
				EXPECT_EQ(std::count(first, first + kCallers, *first), kCallers)
					<< c.what;
			}
		}
	}
}

// A failed shared fetch leaves nothing behind once a later fetch of the value
// has succeeded. A caller that waited for a fetch in flight and finds the
// value marked stale again when it ends (BATT_CERT_READY meanwhile) fetches
// anew: the earlier failure is not taken for that fetch's.
TEST_F(Ops, AFailedSharedFetchIsForgottenOnceAFetchSucceeds)
{
	constexpr unsigned kCallers = 4;
	registered();
	const struct batt_ct_ops table = ops(sh0);
	struct sh_battct_dev *di = record(sh0);
	const auto get_sn = [&] {
		return pointer_outs(
			[&](auto p, auto len) { return table.get_batt_sn(sh0, nullptr, p, len); });
	};

	// Cold callers share one fetch, held at the coprocessor, that fails.
	host::coproc_fail(BATTERY_OEM_CT_SN, 5);
	host::coproc_hold(true);
	std::vector<std::string> results(kCallers);
	std::vector<std::thread> callers;
	for (unsigned i = 0; i < kCallers; i++)
		callers.emplace_back([&, i] { results[i] = get_sn(); });
	EXPECT_TRUE(wait_for([] {
		return host::coproc_calls(BATTERY_OEM_CT_SN) == 1 &&
		       host::bit_waiters() == kCallers - 1;
	}));
	// The serial number's bit: that of the one fetch in flight.
	const unsigned long fetching = __atomic_load_n(&di->fetching, __ATOMIC_ACQUIRE);
	host::coproc_hold(false);
	for (auto &t : callers)
		t.join();
	EXPECT_EQ(std::count(results.begin(), results.end(), "-22"), kCallers);
	ASSERT_EQ(std::popcount(fetching), 1);
	const unsigned int bit = std::countr_zero(fetching);

	// A later fetch succeeds.
	EXPECT_EQ(get_sn(), "0" + hex(reinterpret_cast<const uint8_t *>("0123456789ABCDEF"), 16));

	// Stale again, and a fetch in flight that ends with the value still stale:
	// the test holds the bit as that fetch would, while a caller comes to wait.
	int32_t any = 0;
	ASSERT_EQ(table.set_batt_safe_info(sh0, BATT_CERT_READY, &any), 0);
	coproc_sn(0, sn_of[1]);
	ASSERT_FALSE(battct_os_test_and_set_bit_lock(bit, &di->fetching));
	std::string waited;
	std::thread waiter([&] { waited = get_sn(); });
	EXPECT_TRUE(wait_for([] { return host::bit_waiters() == 1; }));
	battct_os_clear_bit_unlock_and_wake(bit, &di->fetching);
	waiter.join();

	EXPECT_EQ(waited, "0" + hex(reinterpret_cast<const uint8_t *>("SAMPLE123AX4B5C6"), 16));
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 7u);
}

// The battery type is a value of its own: a cold get_batt_type while a fetch
// of the serial number is held at the coprocessor reads the serial number
// itself, beside that fetch, and waits for nothing.
TEST_F(Ops, AColdBatteryTypeReadsTheSerialNumberBesideAHeldSerialNumberFetch)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	std::string sn, type;

	host::coproc_hold(true);
	std::thread sn_caller([&] {
		sn = pointer_outs(
			[&](auto p, auto len) { return table.get_batt_sn(sh0, nullptr, p, len); });
	});
	const bool sn_held = wait_for([] { return host::coproc_calls(BATTERY_OEM_CT_SN) == 1; });
	std::thread type_caller([&] {
		type = pointer_outs(
			[&](auto p, auto len) { return table.get_batt_type(sh0, p, len); });
	});
	// Its own request, or a wait for the fetch in flight.
	wait_for([] { return host::coproc_calls(BATTERY_OEM_CT_SN) == 2 || host::bit_waiters(); });
	const uint64_t calls = host::coproc_calls(BATTERY_OEM_CT_SN);
	const unsigned waiting = host::bit_waiters();
	host::coproc_hold(false);
	sn_caller.join();
	type_caller.join();
	ASSERT_TRUE(sn_held);

	EXPECT_EQ(calls, 2u)
		<< "the battery type requests the serial number while the other is held";
	EXPECT_EQ(waiting, 0u) << "nothing waits for the serial number's fetch";
	EXPECT_EQ(sn, "0" + hex(reinterpret_cast<const uint8_t *>("0123456789ABCDEF"), 16));
	EXPECT_EQ(type, "0" + hex(reinterpret_cast<const uint8_t *>("54"), 2));
	const Lines lines = log();
	EXPECT_EQ(count(lines, info(kSnBinDump)), 2u);
	EXPECT_EQ(count(lines, info("sh_battct_read_batt_type batt_type=54 role=0")), 1u);
}

// Works without a registration, which would have cached the type already. Role 1 shows that a type
// once read is kept even when the coprocessor's answer changes, role 0 that a failed read is not
// kept.
TEST_F(Ops, IcTypeReadsThroughOnlyWhileNotReady)
{
	two_batteries();
	coproc_ic_type(1, SINO_DJY_TYPE);

	EXPECT_EQ(sh_battct_get_ic_type(sh1), SINO_DJY_TYPE);
	EXPECT_EQ(log(), Lines{info("sh_battct_read_ic_type type=8 ic_type=8 role=1")});
	coproc_ic_type(1, RICHTEK_A1_TYPE);
	EXPECT_EQ(sh_battct_get_ic_type(sh1), SINO_DJY_TYPE);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_IC_TYPE), 1u);

	// A failing read gives the local type and no line of the operation's own.
	host::coproc_fail(BATTERY_OEM_CT_IC_TYPE, 5);
	EXPECT_EQ(sh_battct_get_ic_type(sh0), LOCAL_IC_TYPE);
	EXPECT_EQ(log(), Lines{err("sh_battct_read_ic_type read glink fail role=0")});
	// Still not ready, so the next request asks the coprocessor again and does not repeat
	// LOCAL_IC_TYPE from the record.
	EXPECT_FALSE(record(sh0)->mem.ic_type_ready);
}

// The type comes from the fifth and sixth characters of the serial number and is stored apart from
// it. Once stored it does not follow a serial number that is read later.
TEST_F(Ops, BatteryTypeIsDerivedOnceThenServedAsStored)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	const uint8_t *p = nullptr;
	uint32_t len = 0;

	EXPECT_EQ(table.get_batt_type(sh0, &p, &len), 0);
	EXPECT_EQ(p, record(sh0)->mem.batt_type);
	// The two characters are handed out in reverse: in "0123456789ABCDEF" the fifth is 4 and the
	// sixth is 5, which gives "54".
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "54");
	EXPECT_EQ(len, 2u);
	EXPECT_EQ(log(),
		  (Lines{info(kSnBinDump), info("sh_battct_read_batt_type batt_type=54 role=0"),
			 info("sh_battct_get_batt_type Btp0:0x35; Btp1:0x34 role=0")}));

	// A new serial number, read through the operation, leaves the stored type.
	int32_t any = 0;
	// Needed to make get_batt_sn read again; otherwise it would serve the old number from the
	// record.
	ASSERT_EQ(table.set_batt_safe_info(sh0, BATT_CERT_READY, &any), 0);
	coproc_sn(0, sn_of[1]);
	const uint8_t *sn = nullptr;
	ASSERT_EQ(table.get_batt_sn(sh0, nullptr, &sn, &len), 0);
	ASSERT_EQ(std::string(reinterpret_cast<const char *>(sn), 16), "SAMPLE123AX4B5C6");
	log();
	const uint64_t calls = host::coproc_calls();

	p = nullptr;
	EXPECT_EQ(table.get_batt_type(sh0, &p, &len), 0);
	// Derived afresh from "SAMPLE123AX4B5C6" this would be "EL", so "54" proves that the stored
	// type was used.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "54");
	EXPECT_EQ(log(), Lines{info("sh_battct_get_batt_type Btp0:0x35; Btp1:0x34 role=0")});
	EXPECT_EQ(host::coproc_calls(), calls);
}

// With the serial number already in the record, the type is worked out from it without a further
// call. Hence the log has the derivation line but no dump of the serial number.
TEST_F(Ops, BatteryTypeUsesACachedSerialNumberWithoutARequest)
{
	registered();
	const struct batt_ct_ops table = ops(sh1);
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	ASSERT_EQ(table.get_batt_sn(sh1, nullptr, &p, &len), 0);
	log();

	EXPECT_EQ(table.get_batt_type(sh1, &p, &len), 0);
	// The fifth and sixth characters of "SAMPLE123AX4B5C6" are L and E, swapped like those of the
	// other role.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "EL");
	EXPECT_EQ(log(), (Lines{info("sh_battct_read_batt_type batt_type=EL role=1"),
				info("sh_battct_get_batt_type Btp0:0x45; Btp1:0x4c role=1")}));
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 1u);
}

// The fifth and sixth serial-number characters are bytes of any value: from
// 0x80 up too, they are handed out as they are and logged as two digits.
TEST_F(Ops, BatteryTypeBytesFromTheUpperHalfAreHandedOutAndLoggedWhole)
{
	// The pairs cover both ends of the upper half and a printable byte next to one that is not.
	// The log escapes what it cannot print, 0x7f included, while the A of 0x41 stays a letter.
	const struct {
		uint8_t fifth, sixth;
		const char *type_line; // the derivation's, escaped as the log shows it
		const char *op_line;
	} cases[] = {
		{0x80, 0xff, "sh_battct_read_batt_type batt_type=\\xff\\x80 role=0",
		 "sh_battct_get_batt_type Btp0:0xff; Btp1:0x80 role=0"},
		{0x41, 0xc4, "sh_battct_read_batt_type batt_type=\\xc4A role=0",
		 "sh_battct_get_batt_type Btp0:0xc4; Btp1:0x41 role=0"},
		{0x9a, 0x7f, "sh_battct_read_batt_type batt_type=\\x7f\\x9a role=0",
		 "sh_battct_get_batt_type Btp0:0x7f; Btp1:0x9a role=0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(hex(&c.fifth, 1) + hex(&c.sixth, 1));
		host::reset();
		registered();
		Bytes sn = sn_of[0];
		// Index 4 is the fifth character. The rest of the number stays as it was, so only these
		// two bytes can change the type.
		sn[4] = c.fifth;
		sn[5] = c.sixth;
		coproc_sn(0, sn);
		const uint8_t *p = nullptr;
		uint32_t len = 0;

		EXPECT_EQ(ops(sh0).get_batt_type(sh0, &p, &len), 0);
		ASSERT_EQ(len, 2u);
		// The sixth byte comes first here too, and neither byte is altered on the way.
		EXPECT_EQ(Bytes(p, p + len), (Bytes{c.sixth, c.fifth}));
		EXPECT_EQ(log(), (Lines{info("sn_bin-12:" + hex(sn)), info(c.type_line),
					info(c.op_line)}));
	}
}

// BATT_CERT_READY changes nothing it is asked to change, but it marks the serial number as stale.
// All values are cached first and then changed at the coprocessor, so each later answer shows
// whether it came from the record.
TEST_F(Ops, CertReadyMakesOnlyTheSerialNumberReadAgain)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	struct batt_res res = {};
	int32_t value = 0;
	// These four calls fill the record, the serial number included, because get_batt_type reads it
	// to derive the type.
	ASSERT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	ASSERT_EQ(table.get_batt_type(sh0, &p, &len), 0);
	ASSERT_EQ(table.prepare(sh0, RES_ACT, &res), 0);
	ASSERT_EQ(table.get_batt_safe_info(sh0, BATT_SPARE_PART, &value), 0);
	log();

	// Info lines masked: the flag is cleared all the same.
	g_sh_log_tag.level = LOG_LEVEL_ERR;
	int32_t written = 12345;
	EXPECT_EQ(table.set_batt_safe_info(sh0, BATT_CERT_READY, &written), 0);
	EXPECT_TRUE(log().empty());
	// Put back before the second call, whose two info lines are compared in full.
	g_sh_log_tag.level = LOG_LEVEL_DEFAULT;
	EXPECT_EQ(table.set_batt_safe_info(sh0, BATT_CERT_READY, &written), 0);
	EXPECT_EQ(log(),
		  (Lines{info("sh_battct_set_cert_ready operation banned in user mode role=0"),
			 info("sh_battct_set_batt_as_org operation banned in user mode role=0")}));
	// The readiness comes from the registration; the operation neither sets nor clears it.
	EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_READY);
	// The argument is only an input here, so the caller's number has to survive both calls.
	EXPECT_EQ(written, 12345);

	coproc_sn(0, sn_of[1]);
	coproc_uid(0, uid_of[1]);
	coproc_act_sign(0, sign_of[1]);
	coproc_mark(0, BATTERY_TRASH);
	const uint64_t calls = host::coproc_calls();
	EXPECT_EQ(table.get_batt_sn(sh0, nullptr, &p, &len), 0);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "SAMPLE123AX4B5C6");
	// The first call was the one get_batt_type made above, the second is due to the cleared flag.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 2u);

	EXPECT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	EXPECT_EQ(Bytes(p, p + len), uid_of[0]);
	EXPECT_EQ(table.prepare(sh0, RES_ACT, &res), 0);
	EXPECT_EQ(Bytes(res.data, res.data + res.len), sign_of[0]);
	EXPECT_EQ(table.get_batt_safe_info(sh0, BATT_SPARE_PART, &value), 0);
	EXPECT_EQ(value, BATTERY_ORIGINAL);
	EXPECT_EQ(table.get_ic_type(sh0), SINO_SH366003_TYPE);
	EXPECT_EQ(table.get_batt_type(sh0, &p, &len), 0);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), "54");
	// The serial number accounts for the one extra call; the five other values came from the
	// record.
	EXPECT_EQ(host::coproc_calls(), calls + 1);
}

// ---- failures -----------------------------------------------------------------------------------

struct FailCase {
	const char *what;
	enum tolvane_glink_oem_property_id property;
	// The code differs between operations: get_batt_type gives -1 where the others in the table
	// give -22.
	int result;
	Lines lines;
	// Calls the operation; true when its outs are as a failure must leave them.
	std::function<bool(const struct batt_ct_ops &, struct platform_device *, int *ret)> call;
};

// Runs an operation on sentinel outs; true when it left them alone.
bool pointer_outs_kept(const std::function<int(const uint8_t **, uint32_t *)> &op, int *ret)
{
	// An address of the test's own that no operation could hand out, so an unchanged pointer is
	// certain to be untouched.
	static const uint8_t sentinel = 0;
	const uint8_t *p = &sentinel;
	uint32_t len = 7;

	*ret = op(&p, &len);
	return p == &sentinel && len == 7;
}

// The counterpart for a batt_res. It starts with a null pointer but with length 7 and type 3, so
// clearing the fields is noticed as well as filling them.
bool res_kept(const std::function<int(struct batt_res *)> &op, int *ret)
{
	struct batt_res res = {nullptr, 7, 3};

	*ret = op(&res);
	return !res.data && res.len == 7 && res.type == 3;
}

// A read that fails for good is reported from the inside out: first the reader's line, then one
// from each function that passes the failure on. The outs stay as they were, except for the
// verdict of certification.
TEST_F(Ops, FailedReadsGiveEachOperationsResultAndLines)
{
	const FailCase cases[] = {
		{"get_ic_uuid",
		 BATTERY_OEM_CT_UID,
		 -22,
		 {err("sh_battct_read_uid read glink fail role=0"),
		  err("sh_battct_get_uid read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 return pointer_outs_kept(
				 [&](auto p, auto len) { return t.get_ic_uuid(d, p, len); }, ret);
		 }},
		{"get_batt_type",
		 BATTERY_OEM_CT_SN,
		 -1,
		 {err("sh_battct_read_sn glink fail ret=-110 role=0"),
		  err("sh_battct_read_batt_type read sn fail role=0"),
		  err("sh_battct_get_batt_type read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 return pointer_outs_kept(
				 [&](auto p, auto len) { return t.get_batt_type(d, p, len); }, ret);
		 }},
		{"get_batt_sn",
		 BATTERY_OEM_CT_SN,
		 -22,
		 {err("sh_battct_read_sn glink fail ret=-110 role=0"),
		  err("sh_battct_get_batt_sn read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 return pointer_outs_kept(
				 [&](auto p, auto len) {
					 return t.get_batt_sn(d, nullptr, p, len);
				 },
				 ret);
		 }},
		{"prepare RES_CT",
		 BATTERY_OEM_CT_UID,
		 -22,
		 {err("sh_battct_read_uid read glink fail role=0"),
		  err("sh_battct_prepare res_ct read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 return res_kept([&](auto res) { return t.prepare(d, RES_CT, res); }, ret);
		 }},
		{"prepare RES_ACT",
		 BATTERY_OEM_CT_ACT_SIGN,
		 -22,
		 {err("sh_battct_read_act_sign read glink fail role=0"),
		  err("sh_battct_get_act_sign read fail role=0"),
		  err("sh_battct_prepare res_act read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 return res_kept([&](auto res) { return t.prepare(d, RES_ACT, res); }, ret);
		 }},
		{"certification",
		 BATTERY_OEM_CT_AUTH,
		 -22,
		 {err("sh_battct_read_auth read glink fail role=0"),
		  err("sh_battct_certification auth read fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 struct batt_res res = {};
			 // Starts as a pass on purpose: after a failed read the caller must find
			 // KEY_FAIL_UNMATCH and not an old success.
			 enum key_cr verdict = KEY_PASS;
			 *ret = t.certification(d, &res, &verdict);
			 return verdict == KEY_FAIL_UNMATCH;
		 }},
		{"get_batt_safe_info BATT_SPARE_PART",
		 BATTERY_OEM_CT_ORIGINAL_MARK,
		 -22,
		 {err("sh_battct_read_source glink fail role=0"),
		  err("sh_battct_get_source read fail role=0"),
		  err("sh_battct_get_batt_safe_info org_spar check fail role=0")},
		 [](const auto &t, auto d, int *ret) {
			 int32_t value = 7;
			 *ret = t.get_batt_safe_info(d, BATT_SPARE_PART, &value);
			 return value == 7;
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		host::reset();
		registered();
		// The coprocessor would answer with a pass, so a failure that was overlooked would show as
		// KEY_PASS.
		coproc_auth(0, 1);
		// As many failures as a read makes attempts, so none is left that could succeed.
		host::coproc_fail(c.property, 5);
		int ret = 0;

		EXPECT_TRUE(c.call(ops(sh0), sh0, &ret)) << "outs as they were";
		EXPECT_EQ(ret, c.result);
		EXPECT_EQ(log(), c.lines);
		EXPECT_EQ(host::coproc_calls(c.property), 5u);
	}
}

// A reply can arrive and still report an error in its status. Such a reply fails the operation
// that asked for it but must not touch the unique id stored earlier.
TEST_F(Ops, NonzeroStatusLeavesTheEarlierValueServed)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	struct batt_res res = {};
	// Fills the record through prepare, which shares the stored unique id with get_ic_uuid.
	ASSERT_EQ(table.prepare(sh0, RES_CT, &res), 0);
	host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [](auto &r) {
		r.data[0].status = 4;
		// A length that differs from the real one, so storing any part of the bad reply would
		// change what get_ic_uuid returns below.
		r.data[0].uid_len = 3;
	});
	log();

	res = {};
	EXPECT_EQ(table.prepare(sh0, RES_CT, &res), -22);
	EXPECT_EQ(log(), (Lines{err("sh_battct_read_uid status fail ret=4 role=0"),
				err("sh_battct_prepare res_ct read fail role=0")}));
	EXPECT_EQ(res.data, nullptr);

	const uint8_t *p = nullptr;
	uint32_t len = 0;
	const uint64_t calls = host::coproc_calls();
	EXPECT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	EXPECT_EQ(Bytes(p, p + len), uid_of[0]);
	// No new call: the failed refresh also left the value marked as ready.
	EXPECT_EQ(host::coproc_calls(), calls);
}

// Three lengths in turn: 0 is a valid empty id, 20 fills the room there is, and 21 is refused
// before it can damage the stored one.
TEST_F(Ops, UniqueIdLengthUpToTwentyIsTakenAndLongerIsRefused)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	struct batt_res res = {};
	const uint8_t *p = nullptr;
	uint32_t len = 99;

	coproc_uid(0, {}, 0);
	// An empty id counts as a success: the pointer leads into the record and the length is 0.
	EXPECT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	EXPECT_EQ(p, record(sh0)->mem.uid);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(log(), (Lines{info("sh_battct_read_uid succ role=0"), info("uid_bin-0:")}));

	coproc_uid(0, uid_of[0], 20);
	// prepare with RES_CT always reads afresh, so it replaces the empty id that get_ic_uuid would
	// keep serving.
	EXPECT_EQ(table.prepare(sh0, RES_CT, &res), 0);
	EXPECT_EQ(Bytes(res.data, res.data + res.len), uid_of[0]);
	log();

	// Bytes unlike the stored ones, so that even a partly copied id would be noticed in the last
	// comparison.
	coproc_uid(0, counting(0xe0, 20), 21);
	res = {};
	EXPECT_EQ(table.prepare(sh0, RES_CT, &res), -22);
	EXPECT_EQ(log(), (Lines{err("sh_battct_read_uid memcpy fail role=0"),
				err("sh_battct_prepare res_ct read fail role=0")}));
	EXPECT_EQ(res.data, nullptr);
	// The earlier unique id stays whole and is still served.
	EXPECT_EQ(table.get_ic_uuid(sh0, &p, &len), 0);
	EXPECT_EQ(Bytes(p, p + len), uid_of[0]);
}

// Four verdicts in turn, each with a call of its own. Any nonzero answer passes, even -5, and the
// zeros after a pass show that an earlier success is not remembered.
TEST_F(Ops, CertificationIsTheCoprocessorsVerdictEveryTime)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	struct batt_res res = {};
	const struct {
		int32_t auth;
		int result;
		enum key_cr verdict;
		Lines lines;
	} steps[] = {
		{1, 0, KEY_PASS, {info("sh_battct_read_auth auth=1 sha_pass=1 role=0")}},
		{0,
		 -22,
		 KEY_FAIL_UNMATCH,
		 {info("sh_battct_read_auth auth=0 sha_pass=0 role=0"),
		  err("sh_battct_certification sha256_pass 0 role=0")}},
		{-5, 0, KEY_PASS, {info("sh_battct_read_auth auth=-5 sha_pass=1 role=0")}},
		{0,
		 -22,
		 KEY_FAIL_UNMATCH,
		 {info("sh_battct_read_auth auth=0 sha_pass=0 role=0"),
		  err("sh_battct_certification sha256_pass 0 role=0")}},
	};
	uint64_t n = 0;
	for (const auto &s : steps) {
		SCOPED_TRACE("auth " + std::to_string(s.auth));
		coproc_auth(0, s.auth);
		// The other role always gets the opposite answer, so reading the wrong entry would turn
		// the verdict round.
		coproc_auth(1, s.auth ? 0 : 1);
		enum key_cr verdict = KEY_NOT_READ;

		// A zero answer is a successful read with a bad verdict, yet the operation returns -22
		// just as it does for a failed read; the log lines tell the two apart.
		EXPECT_EQ(table.certification(sh0, &res, &verdict), s.result);
		EXPECT_EQ(verdict, s.verdict);
		EXPECT_EQ(log(), s.lines);
		EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_AUTH), ++n);
	}
}

// A selector that prepare does not serve is logged as an error but still returns 0. Callers
// therefore have to look at the resource: data is null and len is 0, while type is kept.
TEST_F(Ops, PrepareRefusesTheSerialNumberAndUnknownSelectors)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	for (int selector : {int{RES_SN}, 3, -1}) {
		SCOPED_TRACE("selector " + std::to_string(selector));
		uint8_t byte = 0;
		// Starts with a pointer and a length, to show that the refusal clears them and does not
		// merely leave them empty.
		struct batt_res res = {&byte, 5, 9};

		EXPECT_EQ(table.prepare(sh0, static_cast<enum res_type>(selector), &res), 0);
		EXPECT_EQ(res.data, nullptr);
		EXPECT_EQ(res.len, 0u);
		EXPECT_EQ(res.type, 9);
		EXPECT_EQ(log(), Lines{err("sh_battct_prepare: invalid option role=0")});
	}
	EXPECT_EQ(requests(), 0u);
}

// A refused change mostly returns 0, so the result does not tell a caller that nothing was set.
// Only selectors the operation does not know, BATT_MATCH_ABILITY among them, give -22.
TEST_F(Ops, SetSafeInfoSelectorsRefuseEveryChange)
{
	registered();
	const struct batt_ct_ops table = ops(sh0);
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	// Sets sn_ready, which the last checks need: BATT_CERT_READY clears that flag, and the
	// selectors tried here must not.
	ASSERT_EQ(table.get_batt_sn(sh0, nullptr, &p, &len), 0);
	log();
	const struct {
		int selector;
		int32_t value;
		int result;
		Lines lines;
	} cases[] = {
		{BATT_CHARGE_CYCLES, 5, 0, {}},
		{BATT_SPARE_PART,
		 BATTERY_ORIGINAL,
		 0,
		 {info("sh_battct_set_batt_as_org operation banned in user mode role=0")}},
		{BATT_SPARE_PART,
		 BATTERY_SPARE_PART,
		 0,
		 {err("sh_battct_set_batt_safe_info canot set BATTERY_SPARE_PART role=0")}},
		{BATT_SPARE_PART,
		 -1,
		 0,
		 {err("sh_battct_set_batt_safe_info canot set BATTERY_SPARE_PART role=0")}},
		{BATT_MATCH_ABILITY,
		 0,
		 -22,
		 {err("sh_battct_set_batt_safe_info: invalid option role=0")}},
		{4, 0, -22, {err("sh_battct_set_batt_safe_info: invalid option role=0")}},
		{-1, 0, -22, {err("sh_battct_set_batt_safe_info: invalid option role=0")}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("selector " + std::to_string(c.selector) + " value " +
			     std::to_string(c.value));
		// A copy that can be written to, so that the comparison at the end shows whether the
		// operation changed it.
		int32_t value = c.value;

		EXPECT_EQ(table.set_batt_safe_info(sh0,
						   static_cast<enum batt_safe_info_t>(c.selector),
						   &value),
			  c.result);
		EXPECT_EQ(log(), c.lines);
		EXPECT_EQ(value, c.value);
	}
	// None of them touched the serial number or the readiness.
	EXPECT_TRUE(record(sh0)->mem.sn_ready);
	EXPECT_EQ(record(sh0)->mem.cet_rdy, CERT_READY);
	// The one request is the serial number read at the start.
	EXPECT_EQ(requests(), 1u);
}

// The value goes out through an untyped pointer, so its width matters to the caller. Each case
// passes eight bytes with a known pattern and checks that exactly the first four may change.
TEST_F(Ops, GetSafeInfoSelectorsWriteSigned32BitValues)
{
	registered();
	// A mark that no case of the source type covers; it has to reach the caller as 7 and not be
	// mapped to something else.
	coproc_mark(0, 7);
	const struct batt_ct_ops table = ops(sh0);
	const struct {
		int selector;
		int result;
		int32_t value;
		Lines lines;
	} cases[] = {
		{BATT_CHARGE_CYCLES, 0, -1, {}},
		{BATT_CERT_READY, 0, CERT_READY, {}},
		// Outside batt_source, passed on unchanged.
		{BATT_SPARE_PART, 0, 7, {info("sh_battct_read_source original_mark=7 role=0")}},
		{BATT_MATCH_ABILITY,
		 -22,
		 0x5a5a5a5a,
		 {err("sh_battct_get_batt_safe_info: invalid option role=0")}},
		{4, -22, 0x5a5a5a5a, {err("sh_battct_get_batt_safe_info: invalid option role=0")}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("selector " + std::to_string(c.selector));
		// An unknown selector must leave the pattern whole, which is why the refused cases expect
		// 0x5a5a5a5a.
		int64_t wide = 0x5a5a5a5a5a5a5a5a;

		EXPECT_EQ(table.get_batt_safe_info(sh0,
						   static_cast<enum batt_safe_info_t>(c.selector),
						   &wide),
			  c.result);
		// The first four bytes in memory, copied out so that the 64-bit variable is not read
		// through a pointer of another type.
		int32_t low;
		std::memcpy(&low, &wide, sizeof(low));
		EXPECT_EQ(low, c.value);
		int32_t high;
		std::memcpy(&high, reinterpret_cast<const uint8_t *>(&wide) + 4, sizeof(high));
		EXPECT_EQ(high, 0x5a5a5a5a) << "only 32 bits are written";
		EXPECT_EQ(log(), c.lines);
	}

	// Before any passing registration the record is not ready.
	host::reset();
	two_batteries();
	int32_t value = 9;
	// Called directly, because without a registration the checker has no table to take the
	// operation from.
	EXPECT_EQ(sh_battct_get_batt_safe_info(sh1, BATT_CERT_READY, &value), 0);
	EXPECT_EQ(value, CERT_UNREADY);
}

// Runs the same operations on both devices, with answers that differ in each value. An entry taken
// from the other role or a record shared by both would give the wrong one.
TEST_F(Ops, EachRoleHoldsItsOwnEntries)
{
	registered();
	coproc_auth(0, 0);
	coproc_auth(1, 3);
	const struct {
		struct platform_device *pdev;
		std::string sn;
		Bytes uid;
		Bytes sign;
		int32_t source;
		enum batt_ic_type type;
		enum key_cr verdict;
	} roles[] = {
		{sh0, "0123456789ABCDEF", uid_of[0], sign_of[0], BATTERY_ORIGINAL,
		 SINO_SH366003_TYPE, KEY_FAIL_UNMATCH},
		{sh1, "SAMPLE123AX4B5C6", uid_of[1], sign_of[1], BATTERY_SPARE_PART, SINO_DJY_TYPE,
		 KEY_PASS},
	};
	for (const auto &r : roles) {
		SCOPED_TRACE(host::device_name(r.pdev));
		const struct batt_ct_ops table = ops(r.pdev);
		const uint8_t *p = nullptr;
		uint32_t len = 0;
		struct batt_res res = {};
		// Neither role's expected source, so a missing write cannot pass as an answer.
		int32_t value = -1;
		enum key_cr verdict = KEY_NOT_READ;

		EXPECT_EQ(table.get_ic_type(r.pdev), r.type);
		ASSERT_EQ(table.get_batt_sn(r.pdev, nullptr, &p, &len), 0);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), r.sn);
		ASSERT_EQ(table.get_ic_uuid(r.pdev, &p, &len), 0);
		EXPECT_EQ(Bytes(p, p + len), r.uid);
		ASSERT_EQ(table.prepare(r.pdev, RES_ACT, &res), 0);
		EXPECT_EQ(Bytes(res.data, res.data + res.len), r.sign);
		ASSERT_EQ(table.get_batt_safe_info(r.pdev, BATT_SPARE_PART, &value), 0);
		EXPECT_EQ(value, r.source);
		(void)table.certification(r.pdev, &res, &verdict);
		// The result is ignored above because role 0 is meant to fail with its 0, while role 1
		// passes with 3.
		EXPECT_EQ(verdict, r.verdict);
	}
}

} // namespace
} // namespace battct_test
