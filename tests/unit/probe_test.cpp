// SPDX-License-Identifier: GPL-2.0
// Module entry, probe and remove: what a node turns into, and what is left
// once it goes away.
#include <atomic>
#include <cstdio>
#include <thread>

#include "fixture.h"

namespace battct_test {
namespace {

// Tests a battery driver's probe and remove against a simulated kernel, checking the return code
// together with everything a probe can leave behind: log lines, the driver record, the checker's
// list, sysfs files and live allocations. Some tests call the entry points directly on one node,
// while others go through module init or bind so that device matching takes part. Reading the log
// also empties it, so each expectation covers just what was logged since the previous read. The
// last three tests cover the windows in which an operation, a call-back or a file read overlaps
// with probe or remove.
class Probe : public Board {
protected:
	static std::vector<std::string> file_names(struct platform_device *pdev)
	{
		std::vector<std::string> names;
		for (const auto &file : host::sysfs_files(pdev)) {
			// Four octal digits keep the leading zero, so mode 0444 on ic_type becomes
			// "ic_type:0444" and one string comparison checks name, permission and order together.
			char mode[8];
			std::snprintf(mode, sizeof(mode), "%04o", file.mode);
			names.push_back(file.name + ":" + mode);
		}
		return names;
	}

	static const Lines kAllFiles;
};

const Lines Probe::kAllFiles = {"ic_type:0444",  "uid:0444",        "batt_type:0444",
				"sn:0644",       "auth:0444",       "actsig:0644",
				"org_spar:0644", "actsig_lock:0644"};

// An empty role means the node has no role property, which is different from a property holding 0.
// The role_line is expected even when probe fails, because the parsed value is logged before it is
// rejected.
struct RoleCase {
	const char *compatible;
	std::optional<uint32_t> role;
	int result;
	const char *role_line;
};

TEST_F(Probe, RoleDecidesTheInstanceOrFailsTheProbe)
{
	// A missing role falls back to 0 for either compatible string, so kAux alone does not select
	// instance 1. The largest unsigned value reads back as -1 once signed, which checks that the
	// lower bound is enforced as well as the upper one.
	const RoleCase cases[] = {
		{kMain, std::nullopt, 0, "sh_battct_dts_parse role=0"},
		{kAux, std::nullopt, 0, "sh_battct_dts_parse role=0"},
		{kMain, 0, 0, "sh_battct_dts_parse role=0"},
		{kMain, 1, 0, "sh_battct_dts_parse role=1"},
		{kAux, 1, 0, "sh_battct_dts_parse role=1"},
		{kMain, 2, -1, "sh_battct_dts_parse role=2"},
		{kAux, 4294967295u, -1, "sh_battct_dts_parse role=-1"},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.compatible) + " role " +
			     (c.role ? std::to_string(*c.role) : "absent"));
		struct platform_device *pdev =
			node("sh" + std::to_string(n++), c.compatible, c.role);

		EXPECT_EQ(sh_battct_probe(pdev), c.result);
		if (c.result == 0) {
			int32_t role = c.role ? static_cast<int32_t>(*c.role) : 0;
			EXPECT_EQ(log(),
				  (Lines{info("sh_battct_probe probe begin"), info(c.role_line),
					 info("sh_battct_probe probe end role=" +
					      std::to_string(role))}));
			ASSERT_NE(record(pdev), nullptr);
			EXPECT_EQ(record(pdev)->role, role);
			EXPECT_EQ(record(pdev)->pdev, pdev);
			EXPECT_EQ(host::checker_list(),
				  std::vector<struct platform_device *>{pdev});
			EXPECT_EQ(file_names(pdev), kAllFiles);
		} else {
			EXPECT_EQ(log(),
				  (Lines{info("sh_battct_probe probe begin"), info(c.role_line),
					 err("sh_battct_probe dts parse fail")}));
			EXPECT_EQ(record(pdev), nullptr);
			EXPECT_TRUE(host::checker_list().empty());
			EXPECT_TRUE(host::sysfs_files(pdev).empty());
		}
		// After a failed probe there is no record, so remove answers -19. The log read that
		// follows drops the remove lines so they do not leak into the next case.
		EXPECT_EQ(sh_battct_remove(pdev), c.result == 0 ? 0 : -19);
		log();
		EXPECT_EQ(host::live_allocations(), 0u);
	}
}

TEST_F(Probe, ModuleEntryBindsBothCompatibleStringsInNodeOrder)
{
	// This node is added first and has a valid role, so only its compatible string can keep it
	// from being bound.
	struct platform_device *other = node("other", "vendor,other-ic", 0);
	two_batteries();

	EXPECT_TRUE(host::is_bound(sh0));
	EXPECT_TRUE(host::is_bound(sh1));
	EXPECT_FALSE(host::is_bound(other));
	EXPECT_EQ(host::checker_list(), (std::vector<struct platform_device *>{sh0, sh1}));
	EXPECT_EQ(record(sh0)->role, 0);
	EXPECT_EQ(record(sh1)->role, 1);

	host::module_exit();
	EXPECT_EQ(log(), (Lines{info("sh_battct_remove remove begin"),
				info("sh_battct_remove remove done"),
				info("sh_battct_remove remove begin"),
				info("sh_battct_remove remove done")}));
	EXPECT_TRUE(host::checker_list().empty());
	EXPECT_TRUE(host::sysfs_files(sh0).empty());
	EXPECT_EQ(host::live_allocations(), 0u);
}

// Both a null device and a device without a node are refused after the begin line but before any
// role is parsed.
TEST_F(Probe, MissingDeviceOrNodeGivesNoDevice)
{
	EXPECT_EQ(sh_battct_probe(nullptr), -19);
	EXPECT_EQ(log(), Lines{info("sh_battct_probe probe begin")});
	EXPECT_EQ(sh_battct_probe(host::add_device_without_node("bare")), -19);
	EXPECT_EQ(log(), Lines{info("sh_battct_probe probe begin")});
	EXPECT_EQ(host::live_allocations(), 0u);
	EXPECT_TRUE(host::checker_list().empty());
}

TEST_F(Probe, AllocationFailureLeavesNothing)
{
	struct platform_device *pdev = node("sh0", kMain, 0);
	host::fail_next_kzalloc();

	EXPECT_EQ(sh_battct_probe(pdev), -12);
	// No parse line follows the begin line, so the allocation comes before the node is read.
	EXPECT_EQ(log(), Lines{info("sh_battct_probe probe begin")});
	EXPECT_EQ(record(pdev), nullptr);
	EXPECT_TRUE(host::checker_list().empty());
	EXPECT_TRUE(host::sysfs_files(pdev).empty());
}

// Losing the sysfs files is logged but not fatal: probe still returns 0, the device stays enrolled
// and registration works.
TEST_F(Probe, GroupCreationFailureStillServesTheChecker)
{
	struct platform_device *pdev = node("sh1", kAux, 1);
	host::fail_next_sysfs_create_group(-12);

	EXPECT_EQ(sh_battct_probe(pdev), 0);
	EXPECT_EQ(log(),
		  (Lines{info("sh_battct_probe probe begin"), info("sh_battct_dts_parse role=1"),
			 err("sh_battct_probe sysfs create fail role=1"),
			 info("sh_battct_probe probe end role=1")}));
	EXPECT_TRUE(host::sysfs_files(pdev).empty());
	EXPECT_EQ(host::checker_list(), std::vector<struct platform_device *>{pdev});

	coproc_ic_type(1, SINO_SH366003_TYPE);
	auto reg = host::checker_register(pdev);
	ASSERT_TRUE(reg.has_value());
	EXPECT_EQ(reg->ret, 0);

	EXPECT_EQ(sh_battct_remove(pdev), 0);
}

TEST_F(Probe, RemoveWithoutRecordChangesNothing)
{
	struct platform_device *pdev = node("sh0", kMain, 0);

	EXPECT_EQ(sh_battct_remove(pdev), -19);
	EXPECT_EQ(log(), Lines{info("sh_battct_remove remove begin")});
}

TEST_F(Probe, UnbindLeavesNoFileNodeOrDriverData)
{
	two_batteries();

	EXPECT_EQ(host::unbind(sh0), 0);
	EXPECT_EQ(log(), (Lines{info("sh_battct_remove remove begin"),
				info("sh_battct_remove remove done")}));
	EXPECT_EQ(host::drvdata(sh0), nullptr);
	EXPECT_TRUE(host::sysfs_files(sh0).empty());
	EXPECT_EQ(host::checker_list(), std::vector<struct platform_device *>{sh1});
	EXPECT_EQ(host::checker_register(sh0), std::nullopt);
	EXPECT_EQ(host::unbind(sh0), -19);

	EXPECT_EQ(host::bind(sh0), 0);
	// Binding again enrols the device at the tail, so the order is now sh1, sh0 rather than node
	// order.
	EXPECT_EQ(host::checker_list(), (std::vector<struct platform_device *>{sh1, sh0}));
	EXPECT_EQ(file_names(sh0), kAllFiles);
}

// Remove must not free the record under an operation that is still running.
TEST_F(Probe, RemoveWaitsForAnOperationInFlight)
{
	two_batteries();
	coproc_ic_type(0, SINO_SH366003_TYPE);
	ASSERT_EQ(host::checker_register(sh0)->ret, 0);
	host::coproc_set_latency_us(200000);

	// Sampled after registration, so any coprocessor calls made by registering are not mistaken
	// for the operation started below.
	const uint64_t calls_before = host::coproc_calls();
	std::atomic<bool> op_done{false};
	std::atomic<bool> removed_before_op{false};
	std::thread op([&] {
		host::checker_call(sh0, [&](const batt_ct_ops &ops) {
			const uint8_t *uid = nullptr;
			uint32_t len = 0;
			EXPECT_EQ(ops.get_ic_uuid(sh0, &uid, &len), 0);
			op_done = true;
		});
	});
	// Unbinding must wait until the operation has reached the coprocessor, where the 200000 us
	// latency holds it. Without this wait, remove could finish before the operation began and the
	// test would prove nothing.
	while (host::coproc_calls() == calls_before)
		std::this_thread::yield();
	EXPECT_EQ(host::unbind(sh0), 0);
	// Must be read before the join, since after it op_done would be true whether or not remove had
	// waited.
	removed_before_op = !op_done;
	op.join();
	host::coproc_set_latency_us(0);

	EXPECT_FALSE(removed_before_op) << "remove returned while an operation was running";
	EXPECT_EQ(host::drvdata(sh0), nullptr);
}

// Probe stores the record last, while the checker and the files can already
// call in: a checker that calls back from inside the enrolment finds no
// record, and a later call-back succeeds.
TEST_F(Probe, RegistrationDuringEnrolmentFindsNoRecordUntilProbeEnds)
{
	host::checker_register_on_enrol(true);
	sh0 = node("sh0", kMain, 0);
	coproc_ic_type(0, SINO_SH366003_TYPE);
	ASSERT_EQ(host::module_init(), 0);

	EXPECT_EQ(log(),
		  (Lines{info("sh_battct_probe probe begin"), info("sh_battct_dts_parse role=0"),
			 err("sh_battct_ct_ops_register dev not init"),
			 info("sh_battct_probe probe end role=0")}));
	// The early call-back is turned away before it reaches the coprocessor.
	EXPECT_EQ(host::coproc_calls(), 0u);
	EXPECT_FALSE(host::checker_call(sh0, [](const batt_ct_ops &) {}))
		<< "the failed call-back left no table";
	const auto later = host::checker_register(sh0);
	ASSERT_TRUE(later);
	EXPECT_EQ(later->ret, 0);
	EXPECT_EQ(later->slots, 9);
}

// A file read racing with probe sees no file, then, while the files exist
// but the record is not yet stored, -22, then the record whole.
TEST_F(Probe, FileReadsDuringProbeSeeNoRecordOrAWholeOne)
{
	sh0 = node("sh0", kMain, 1);
	coproc_ic_type(1, SINO_DJY_TYPE);
	g_sh_log_tag.level = 0;
	std::atomic<bool> started{false};
	std::vector<ssize_t> seen;
	std::thread reader([&] {
		std::string page;
		started = true;
		for (;;) {
			const ssize_t ret = host::sysfs_read(sh0, "ic_type", &page);
			// Stores a result only when it differs from the previous one, so a long spin adds one
			// entry per change. The vector needs no lock because the main thread reads it after
			// the join.
			if (seen.empty() || seen.back() != ret)
				seen.push_back(ret);
			if (ret > 0) {
				EXPECT_EQ(page, "ic type : 8\n");
				return;
			}
		}
	});
	while (!started)
		std::this_thread::yield();
	ASSERT_EQ(host::module_init(), 0);
	reader.join();

	ASSERT_FALSE(seen.empty());
	// Checks all but the final entry. Scheduling decides which of the two errors the reader
	// catches, so neither is required to appear. The last entry is 12, the byte length of "ic type
	// : 8" plus its newline.
	for (size_t i = 0; i + 1 < seen.size(); i++)
		EXPECT_TRUE(seen[i] == -2 || seen[i] == -22) << seen[i];
	EXPECT_EQ(seen.back(), 12);
}

} // namespace
} // namespace battct_test
