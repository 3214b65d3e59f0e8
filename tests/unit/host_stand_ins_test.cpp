// SPDX-License-Identifier: GPL-2.0
// The checker and coprocessor stand-ins: enrolment, registration, calls in
// flight at withdrawal, records, failure budgets and counters.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "battct/battct_checker_withdraw.h"
#include "host.h"

namespace {

// The result fake_register hands back. SetUp puts it to 0 before each test, so a test that sets -6
// cannot make the next one's registrations fail.
int32_t g_register_ret;

enum batt_ic_type fake_ic_type(struct platform_device *)
{
	return SINO_SH366003_TYPE;
}

// Fills two slots and answers g_register_ret.
int fake_register(struct platform_device *, struct batt_ct_ops *bco)
{
	bco->get_ic_type = fake_ic_type;
	// A lambda without captures converts to the plain function pointer the slot holds. With
	// get_ic_type it makes the two filled slots that tests expect in result->slots.
	bco->power_down = [](struct platform_device *) {};
	return g_register_ret;
}

// Fills every slot but fails.
int failing_register(struct platform_device *, struct batt_ct_ops *bco)
{
	bco->get_ic_type = fake_ic_type;
	// This slot stays empty in fake_register, which is how a test tells the two tables apart: a
	// held table with get_ic_uuid set would have come from the failing call.
	bco->get_ic_uuid = [](struct platform_device *, const uint8_t **, uint32_t *) { return 0; };
	return -6;
}

// Two devices with one list node each, not enrolled yet. The nodes are fixture members, so they
// still exist when TearDown resets the host, even if a test leaves them enrolled.
class HostChecker : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::reset();
		g_register_ret = 0;
		a_ = host::add_device_without_node("a");
		b_ = host::add_device_without_node("b");
		node_a_ = {{}, a_, fake_register, nullptr};
		node_b_ = {{}, b_, fake_register, nullptr};
	}
	void TearDown() override { host::reset(); }

	struct platform_device *a_, *b_;
	struct batt_ct_ops_list node_a_, node_b_;
};

using Devices = std::vector<struct platform_device *>;

// Enrolling b before a shows that the list follows the order of the calls and not that of the
// devices. Withdrawn and enrolled again, b comes back behind a.
TEST_F(HostChecker, EnrolsInOrderOnceAndWithdraws)
{
	EXPECT_EQ(add_to_aut_ic_list(&node_b_), 0);
	EXPECT_EQ(add_to_aut_ic_list(&node_a_), 0);
	EXPECT_EQ(add_to_aut_ic_list(&node_b_), -17);
	// The refused second enrolment of b must neither move it nor list it twice.
	EXPECT_EQ(host::checker_list(), (Devices{b_, a_}));

	del_from_aut_ic_list(&node_b_);
	EXPECT_EQ(host::checker_list(), Devices{a_});
	// A device that is not enrolled gives no result at all, which differs from an enrolled one
	// whose call-back fails and gives a result with a negative ret.
	EXPECT_FALSE(host::checker_register(b_).has_value()) << "withdrawn";
	del_from_aut_ic_list(&node_b_); // not enrolled: nothing happens
	EXPECT_EQ(add_to_aut_ic_list(&node_b_), 0);
	EXPECT_EQ(host::checker_list(), (Devices{a_, b_}));
}

// Four registrations of one device run in turn: -6, 0, then -6 from another call-back, then none
// after a new enrolment. After each the test asks which table, if any, checker_call hands out.
TEST_F(HostChecker, RegistrationKeepsTheTableOfTheLastSuccess)
{
	ASSERT_EQ(add_to_aut_ic_list(&node_a_), 0);
	// Fails the test if it is ever run, so checker_call has to return false without calling it.
	const auto no_call = [](const struct batt_ct_ops &) { ADD_FAILURE() << "no table yet"; };
	EXPECT_FALSE(host::checker_call(a_, no_call));

	g_register_ret = -6;
	auto result = host::checker_register(a_);
	ASSERT_TRUE(result.has_value());
	EXPECT_EQ(result->ret, -6);
	// The count is reported although the registration failed: it tells what the call-back filled
	// in, not what was kept.
	EXPECT_EQ(result->slots, 2);
	EXPECT_FALSE(host::checker_call(a_, no_call)) << "a failed registration keeps no table";

	g_register_ret = 0;
	result = host::checker_register(a_);
	EXPECT_EQ(result->ret, 0);
	EXPECT_EQ(result->slots, 2);

	// The node is changed while it is enrolled. The -6 expected next shows that the checker takes
	// the call-back from the node at each registration, since fake_register would now return 0.
	node_a_.ct_ops_register = failing_register;
	result = host::checker_register(a_);
	EXPECT_EQ(result->ret, -6);
	EXPECT_EQ(result->slots, 2) << "slots of the table handed to this call";

	// Starts with a value that fake_ic_type does not return, so the later comparison proves that
	// the call through the table took place.
	enum batt_ic_type type = LOCAL_IC_TYPE;
	EXPECT_TRUE(host::checker_call(a_, [&](const struct batt_ct_ops &ops) {
		EXPECT_EQ(ops.get_ic_uuid, nullptr) << "the earlier table stays";
		type = ops.get_ic_type(a_);
	}));
	EXPECT_EQ(type, SINO_SH366003_TYPE);

	// Withdrawal forgets the table.
	del_from_aut_ic_list(&node_a_);
	// The same node and device again, but without a registration: a table that outlived the
	// withdrawal would reach no_call here.
	ASSERT_EQ(add_to_aut_ic_list(&node_a_), 0);
	EXPECT_FALSE(host::checker_call(a_, no_call));
}

// A caller thread stays inside checker_call while a remover thread withdraws the node. The
// withdrawal must take the node off the list at once but return only after the call has ended.
TEST_F(HostChecker, WithdrawalWaitsForAnOperationInFlight)
{
	ASSERT_EQ(add_to_aut_ic_list(&node_a_), 0);
	ASSERT_EQ(host::checker_register(a_)->ret, 0);

	std::promise<void> entered, release;
	std::thread caller([&] {
		EXPECT_TRUE(host::checker_call(a_, [&](const struct batt_ct_ops &) {
			entered.set_value();
			release.get_future().wait();
		}));
	});
	// Without this wait the remover could withdraw the node before the operation starts, and
	// nothing would be in flight.
	entered.get_future().wait();

	std::atomic<bool> withdrawn{false};
	std::thread remover([&] {
		del_from_aut_ic_list(&node_a_);
		withdrawn = true;
	});
	// Once the node is off the list, the remover can only be waiting.
	while (!host::checker_list().empty())
		std::this_thread::yield();
	// Gives a withdrawal that does not wait the time to return and be noticed. The delay cannot
	// fail a correct one, because the operation is held until release is set.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(withdrawn) << "returned while an operation runs";
	EXPECT_FALSE(host::checker_call(a_, [](const struct batt_ct_ops &) {})) << "no new call";

	// Has to come before the joins: the remover waits for the caller and the caller waits for this
	// promise, so joining first would hang.
	release.set_value();
	remover.join();
	caller.join();
	EXPECT_TRUE(withdrawn);
}

class HostCoproc : public ::testing::Test {
protected:
	void SetUp() override { host::reset(); }
	void TearDown() override { host::reset(); }

	// Passes the vector's own size as the request size, so a test asks with a wrong size simply by
	// giving a vector of that size.
	static int get(enum tolvane_glink_oem_property_id id, std::vector<uint8_t> *buf)
	{
		return tolvane_oem_glink_oem_get_prop(id, buf->data(), buf->size());
	}
};

TEST_F(HostCoproc, RecordsStartZeroAndAreCopiedWhole)
{
	// The order counts too, as entry i is compared with coproc_properties()[i].
	const std::pair<enum tolvane_glink_oem_property_id, size_t> sizes[] = {
		{BATTERY_OEM_CT_IC_TYPE, 16},       {BATTERY_OEM_CT_SN, 32},
		{BATTERY_OEM_CT_UID, 56},           {BATTERY_OEM_CT_ACT_SIGN, 128},
		{BATTERY_OEM_CT_ORIGINAL_MARK, 16}, {BATTERY_OEM_CT_AUTH, 16},
		{BATTERY_OEM_CT_ACT_LOCK, 16},
	};
	ASSERT_EQ(host::coproc_properties().size(), std::size(sizes));
	for (size_t i = 0; i < std::size(sizes); ++i) {
		const auto [id, size] = sizes[i];
		EXPECT_EQ(host::coproc_properties()[i], id);
		EXPECT_EQ(host::coproc_record_size(id), size);
		// Filled with 0xaa so that the zeros expected afterwards prove that the call wrote each
		// byte of the record.
		std::vector<uint8_t> buf(size, 0xaa);
		EXPECT_EQ(get(id, &buf), 0) << id;
		EXPECT_EQ(buf, std::vector<uint8_t>(size, 0)) << id;
	}
	EXPECT_EQ(host::coproc_record_size(BATTERY_OEM_CT_DONE), 0u);

	host::coproc_edit<struct batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [](auto &resp) {
		// The status sits inside the record, so a negative one does not make the call fail: the
		// read below still returns 0 and hands the -3 over as data.
		resp.data[1].status = -3;
		resp.data[1].uid_len = 20;
		resp.data[1].uid[19] = 0x5a;
	});
	std::vector<uint8_t> buf(56, 0xaa);
	ASSERT_EQ(get(BATTERY_OEM_CT_UID, &buf), 0);
	EXPECT_EQ(buf, host::coproc_record(BATTERY_OEM_CT_UID));
	struct batt_ct_uid_resp resp;
	std::memcpy(&resp, buf.data(), sizeof(resp));
	EXPECT_EQ(resp.data[1].status, -3);
	EXPECT_EQ(resp.data[1].uid_len, 20u);
	EXPECT_EQ(resp.data[1].uid[19], 0x5a);
	EXPECT_EQ(resp.data[0].uid_len, 0u);

	// One byte short of the 32 of this record: a wrong size throws and is not padded.
	EXPECT_THROW(host::coproc_set_record(BATTERY_OEM_CT_SN, std::vector<uint8_t>(31)),
		     std::invalid_argument);
	host::reset();
	EXPECT_EQ(host::coproc_record(BATTERY_OEM_CT_UID), std::vector<uint8_t>(56, 0));
}

TEST_F(HostCoproc, BudgetsFailCallsAndEveryCallCounts)
{
	host::coproc_set_record(BATTERY_OEM_CT_AUTH, std::vector<uint8_t>(16, 1));
	host::coproc_fail(BATTERY_OEM_CT_AUTH, 2, -5);
	host::coproc_fail(std::nullopt, 2);

	// The calls run in this order against two budgets of two. AUTH uses up its own, AUTH and SN
	// take one each from the shared one, and the fifth call gets through. The -110 is what
	// coproc_fail uses when no error is given.
	struct {
		enum tolvane_glink_oem_property_id id;
		size_t size;
		int ret;
	} const calls[] = {
		{BATTERY_OEM_CT_AUTH, 16, -5}, // its own budget first
		{BATTERY_OEM_CT_AUTH, 16, -5},
		{BATTERY_OEM_CT_AUTH, 16, -110}, // then the shared one
		{BATTERY_OEM_CT_SN, 32, -110},
		{BATTERY_OEM_CT_AUTH, 16, 0},         // both spent
		{BATTERY_OEM_CT_SN, 16, -22},         // wrong size: counted, budget-free
		{BATTERY_OEM_CT_CHANGE_KEY, 16, -22}, // not served
	};
	for (const auto &call : calls) {
		std::vector<uint8_t> buf(call.size, 0xaa);
		EXPECT_EQ(get(call.id, &buf), call.ret) << call.id;
		if (call.ret) {
			EXPECT_EQ(buf, std::vector<uint8_t>(call.size, 0xaa))
				<< "failed calls write nothing";
		}
	}
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_AUTH), 4u);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_SN), 2u);
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_UID), 0u);
	// Four for AUTH, two for SN and one for the property that is not served: refused calls are in
	// the total as well.
	EXPECT_EQ(host::coproc_calls(), 7u);

	// A new budget replaces the old one.
	host::coproc_fail(BATTERY_OEM_CT_SN, 5);
	host::coproc_fail(BATTERY_OEM_CT_SN, 1, -7);
	std::vector<uint8_t> buf(32);
	EXPECT_EQ(get(BATTERY_OEM_CT_SN, &buf), -7);
	// Had the second budget been added to the first, four or more failures would be left and this
	// call would fail.
	EXPECT_EQ(get(BATTERY_OEM_CT_SN, &buf), 0);
	host::reset();
	EXPECT_EQ(host::coproc_calls(), 0u);
}

// Four threads read the record while this one edits it. Each edit gives both entries the same
// number, so a copy with two different types can only have been taken in the middle of an edit.
TEST_F(HostCoproc, ConcurrentCallsAndEditsStayConsistent)
{
	constexpr int kThreads = 4, kCalls = 500;
	std::vector<std::thread> threads;
	std::atomic<int> torn{0};
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < kCalls; ++i) {
				struct batt_ct_ic_type_resp resp;
				// The types are compared only after a result of 0, since resp is uninitialised
				// until a call has filled it.
				if (tolvane_oem_glink_oem_get_prop(BATTERY_OEM_CT_IC_TYPE, &resp,
								   sizeof(resp)) == 0 &&
				    resp.data[0].type != resp.data[1].type)
					++torn;
			}
		});
	for (int i = 0; i < kCalls; ++i)
		host::coproc_edit<struct batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE,
							       [i](auto &resp) {
								       resp.data[0].type = i;
								       resp.data[1].type = i;
							       });
	for (auto &thread : threads)
		thread.join();
	EXPECT_EQ(torn, 0) << "a call saw half an edit";
	// 4 threads with 500 calls each make 2000; a smaller number would mean that counts were lost
	// between threads.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_IC_TYPE), uint64_t{kThreads * kCalls});
}

} // namespace
