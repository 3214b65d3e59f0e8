// SPDX-License-Identifier: GPL-2.0
// The host's attribute files: modes, the page, written text, duplicates,
// injected failures and removal while a handler runs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "host.h"

namespace {

// What the handlers below record and obey; they are plain functions, so they share it through this
// global. SetUp clears shows, stores and block, while the promise and the future are renewed by
// the one test that blocks.
struct {
	int shows = 0;
	bool page_was_zero = false;
	std::vector<std::string> stores; // count bytes and the byte behind them
	std::string name_seen;
	std::promise<void> entered;
	std::shared_future<void> release;
	bool block = false;
} g_files;

ssize_t show_hello(struct device *, struct device_attribute *attr, char *buf)
{
	++g_files.shows;
	g_files.name_seen = battct_os_attr_name(attr);
	// Has to be taken before the text is written below, or the handler would see its own bytes.
	g_files.page_was_zero =
		std::all_of(buf, buf + BATTCT_OS_PAGE_SIZE, [](char c) { return c == 0; });
	if (g_files.block) {
		// A promise can be set once, so a single handler may run with block on; a second one would
		// throw here.
		g_files.entered.set_value();
		g_files.release.wait();
	}
	std::memcpy(buf, "hello\n", 6);
	return 6;
}

// Fills the whole page and claims more.
ssize_t show_full(struct device *, struct device_attribute *, char *buf)
{
	std::memset(buf, 'x', BATTCT_OS_PAGE_SIZE);
	// Larger than the page of 4096 bytes. The test expects this number back unchanged, together
	// with just the 4096 bytes that exist.
	return 5000;
}

ssize_t show_failing(struct device *, struct device_attribute *, char *buf)
{
	// Leaves bytes in the page before failing, to show that a reader gets none of them.
	std::memcpy(buf, "junk", 4);
	return -22;
}

ssize_t store_record(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	// Reads one byte past count, which relies on the host putting a zero there: "abc" with count 3
	// is recorded as four bytes.
	g_files.stores.emplace_back(buf, count + 1);
	return static_cast<ssize_t>(count);
}

// Has a store handler that its mode does not allow, as kWo has a show handler: a refusal then
// comes from the mode bits and not from a missing handler.
struct device_attribute kRo = {{"ro", 0444}, show_hello, store_record};
struct device_attribute kRw = {{"rw", 0644}, show_hello, store_record};
struct device_attribute kWo = {{"wo", 0200}, show_hello, store_record};
struct device_attribute kFull = {{"full", 0444}, show_full, nullptr};
struct device_attribute kFailing = {{"failing", 0444}, show_failing, nullptr};
// The reverse case: the mode allows writing but there is no handler, which gives -5 where a
// missing write bit gives -13.
struct device_attribute kRwNoStore = {{"rw_nostore", 0644}, show_hello, nullptr};
struct attribute *kAttrs[] = {&kRo.attr,      &kRw.attr,        &kWo.attr, &kFull.attr,
			      &kFailing.attr, &kRwNoStore.attr, nullptr};
const struct attribute_group kGroup = {nullptr, kAttrs};

struct device_attribute kNew = {{"new", 0444}, show_hello, nullptr};
// The new name stands before the one that clashes with kGroup, so a creation that adds files one
// by one would leave "new" behind when it fails.
struct attribute *kClashAttrs[] = {&kNew.attr, &kRw.attr, nullptr};
const struct attribute_group kClash = {nullptr, kClashAttrs};

class HostSysfs : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::reset();
		g_files.shows = 0;
		g_files.stores.clear();
		g_files.block = false;
		pdev_ = host::add_device_without_node("dev");
		dev_ = battct_os_pdev_dev(pdev_);
	}
	void TearDown() override { host::reset(); }

	// Lists a device's files as name and octal mode, such as "ro:0444", in the order the host
	// reports them. One comparison then covers names, modes and order.
	static std::vector<std::string> names(struct platform_device *pdev)
	{
		std::vector<std::string> listed;
		for (const auto &file : host::sysfs_files(pdev)) {
			char mode[8];
			std::snprintf(mode, sizeof(mode), ":%04o", file.mode);
			listed.push_back(file.name + mode);
		}
		return listed;
	}

	struct platform_device *pdev_;
	struct device *dev_;
};

using Names = std::vector<std::string>;
const Names kAllFiles = {"ro:0444",   "rw:0644",      "wo:0200",
			 "full:0444", "failing:0444", "rw_nostore:0644"};

TEST_F(HostSysfs, ReadsGiveAZeroedPageAndTheHandlersBytes)
{
	ASSERT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0);
	EXPECT_EQ(names(pdev_), kAllFiles);

	// "full" and "failing" expect no shows because their handlers do not count, "wo" because its
	// handler must not run. "r" checks that the start of a name does not match "ro".
	struct {
		const char *file;
		ssize_t ret;
		std::string page;
		int shows;
	} const cases[] = {
		{"ro", 6, "hello\n", 1},
		{"rw", 6, "hello\n", 1},
		{"full", 5000, std::string(4096, 'x'), 0},
		{"failing", -22, "", 0},
		{"wo", -13, "", 0},
		{"missing", -2, "", 0},
		{"r", -2, "", 0},
	};
	for (const auto &c : cases) {
		g_files.shows = 0;
		// Old text that each read has to replace, the failing ones with an empty page.
		std::string page = "stale";
		EXPECT_EQ(host::sysfs_read(pdev_, c.file, &page), c.ret) << c.file;
		EXPECT_EQ(page, c.page) << c.file;
		EXPECT_EQ(g_files.shows, c.shows) << c.file;
	}
	// A null page is allowed and still gives the handler's result. This read also comes after
	// "full", whose x bytes would spoil page_was_zero if the page were reused without clearing.
	EXPECT_EQ(host::sysfs_read(pdev_, "ro", nullptr), 6);
	EXPECT_TRUE(g_files.page_was_zero);
	EXPECT_EQ(g_files.name_seen, "ro");
}

TEST_F(HostSysfs, WritesNeedTheWriteBitAndGetAZeroTerminatedCopy)
{
	ASSERT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0);
	const std::string big(5000, 'b');
	// The page limits a write: 5000 bytes are cut to 4096, and the handler sees 4097 with the
	// zero. An empty write returns 0 without a handler call, but "ro" refuses it with -13, so the
	// mode is checked first.
	struct {
		const char *file;
		// Texts with a zero inside are built with an explicit length, as a plain literal would end
		// at that zero.
		std::string bytes;
		ssize_t ret;
		std::vector<std::string> stores;
	} const cases[] = {
		{"rw", "abc", 3, {std::string("abc\0", 4)}},
		{"wo", std::string("a\0b", 3), 3, {std::string("a\0b\0", 4)}},
		{"rw", big, 4096, {std::string(4096, 'b') + '\0'}},
		{"rw", "", 0, {}},
		{"ro", "abc", -13, {}},
		{"ro", "", -13, {}},
		{"full", "abc", -13, {}},
		{"rw_nostore", "abc", -5, {}},
		{"missing", "abc", -2, {}},
	};
	for (const auto &c : cases) {
		g_files.stores.clear();
		EXPECT_EQ(host::sysfs_write(pdev_, c.file, c.bytes), c.ret)
			<< c.file << " " << c.bytes.size();
		EXPECT_EQ(g_files.stores, c.stores) << c.file << " " << c.bytes.size();
	}
}

// A group is created whole or not at all. Names must be unique within a device only, so kClash
// fails beside kGroup but succeeds on another device.
TEST_F(HostSysfs, CreationFailsWholeOnADuplicateOrAnInjectedError)
{
	ASSERT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0);
	EXPECT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), -17);
	EXPECT_EQ(battct_os_sysfs_create_group(dev_, &kClash), -17);
	EXPECT_EQ(names(pdev_), kAllFiles) << "\"new\" must not be created";

	auto *other = host::add_device_without_node("other");
	host::fail_next_sysfs_create_group(-12);
	EXPECT_EQ(battct_os_sysfs_create_group(battct_os_pdev_dev(other), &kClash), -12);
	EXPECT_EQ(names(other), Names{});
	EXPECT_EQ(battct_os_sysfs_create_group(battct_os_pdev_dev(other), &kClash), 0)
		<< "fails once";
	EXPECT_EQ(names(other), (Names{"new:0444", "rw:0644"}));
	EXPECT_EQ(names(pdev_), kAllFiles) << "groups belong to their device";
}

TEST_F(HostSysfs, RemovalTakesTheFilesAndIsHarmlessTwice)
{
	ASSERT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0);
	battct_os_sysfs_remove_group(dev_, &kGroup);
	EXPECT_EQ(names(pdev_), Names{});
	EXPECT_EQ(host::sysfs_read(pdev_, "ro", nullptr), -2);
	EXPECT_EQ(host::sysfs_write(pdev_, "rw", "x"), -2);
	battct_os_sysfs_remove_group(dev_, &kGroup);
	// This group was never created here and shares the name "rw" with kGroup; removing it must do
	// nothing either.
	battct_os_sysfs_remove_group(dev_, &kClash);
	EXPECT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0) << "the names are free again";
}

// A reader thread is held inside show_hello while another removes the group. The files must
// disappear at once, yet the removal may return only when the handler is done.
TEST_F(HostSysfs, RemovalWaitsForAHandlerInFlight)
{
	ASSERT_EQ(battct_os_sysfs_create_group(dev_, &kGroup), 0);
	std::promise<void> release;
	// A new promise, because one that has been set cannot be set again should the test run twice
	// in a process.
	g_files.entered = {};
	g_files.release = release.get_future().share();
	g_files.block = true;

	std::string page;
	std::thread reader([&] { EXPECT_EQ(host::sysfs_read(pdev_, "ro", &page), 6); });
	// The removal may start only now, with the handler certainly running; earlier it could win the
	// race and the read would give -2.
	g_files.entered.get_future().wait();

	std::atomic<bool> removed{false};
	std::thread remover([&] {
		battct_os_sysfs_remove_group(dev_, &kGroup);
		removed = true;
	});
	// Once the files are unlinked, the remover can only be waiting.
	while (!host::sysfs_files(pdev_).empty())
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(removed) << "returned while the handler runs";
	// "rw" uses the blocking handler too, so reaching it would set the promise a second time; the
	// call has to end at the lookup.
	EXPECT_EQ(host::sysfs_read(pdev_, "rw", nullptr), -2) << "a new call sees no file";

	// Lets the handler finish first, since the remover waits for it and a join before this would
	// never return.
	release.set_value();
	remover.join();
	reader.join();
	EXPECT_TRUE(removed);
	EXPECT_EQ(page, "hello\n");
}

} // namespace
