// SPDX-License-Identifier: GPL-2.0
// Kernel services of the host: kstrtoll, bounded copies, log, clock,
// allocation and mutexes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "host.h"
#include "outside/libc_sec_dlkm.h"

namespace {

class HostKernel : public ::testing::Test {
protected:
	void SetUp() override { host::reset(); }
	void TearDown() override { host::reset(); }
};

struct kstrtoll_case {
	const char *text;
	unsigned int base;
	int ret;
	long long value; // when ret is 0
};

TEST_F(HostKernel, KstrtollFollowsTheKernelRules)
{
	// One final newline is accepted, but no other space. Base 0 takes the base from the prefix:
	// "0x1f" is 31, "017" is octal 15, and "08" fails because 8 is no octal digit. Range is judged
	// before the characters that follow the digits, so twenty nines and an "x" answer -34, not
	// -22.
	const kstrtoll_case cases[] = {
		{"0", 10, 0, 0},
		{"42", 10, 0, 42},
		{"+42", 10, 0, 42},
		{"-42", 10, 0, -42},
		{"-0", 10, 0, 0},
		{"007", 10, 0, 7},
		{"42\n", 10, 0, 42},
		{"9223372036854775807", 10, 0, LLONG_MAX},
		{"-9223372036854775808", 10, 0, LLONG_MIN},
		{"9223372036854775808", 10, -34, 0},
		{"-9223372036854775809", 10, -34, 0},
		{"18446744073709551615", 10, -34, 0},
		{"-18446744073709551615", 10, -34, 0},
		{"18446744073709551616", 10, -34, 0},
		{"99999999999999999999x", 10, -34, 0},
		{"", 10, -22, 0},
		{"\n", 10, -22, 0},
		{"-", 10, -22, 0},
		{"+", 10, -22, 0},
		{"-+1", 10, -22, 0},
		{"+-1", 10, -22, 0},
		{"--1", 10, -22, 0},
		{"++1", 10, -22, 0},
		{" 1", 10, -22, 0},
		{"1 ", 10, -22, 0},
		{"1\n\n", 10, -22, 0},
		{"1\r", 10, -22, 0},
		{"12a", 10, -22, 0},
		{"0x10", 10, -22, 0},
		{"1.5", 10, -22, 0},
		{"ff", 16, 0, 255},
		{"FF", 16, 0, 255},
		{"0x1f", 16, 0, 31},
		{"-0x1f", 16, 0, -31},
		{"0x", 16, -22, 0},
		{"0x1f", 0, 0, 31},
		{"017", 0, 0, 15},
		{"08", 0, -22, 0},
		{"0x", 0, -22, 0},
		{"0", 0, 0, 0},
		{"19", 0, 0, 19},
		{"101", 2, 0, 5},
		{"102", 2, -22, 0},
		{"7fffffffffffffff", 16, 0, LLONG_MAX},
		{"8000000000000000", 16, -34, 0},
	};
	for (const auto &c : cases) {
		// A value that no case expects: finding it again after an error proves that the output was
		// not written.
		long long value = 12345;
		EXPECT_EQ(battct_os_kstrtoll(c.text, c.base, &value), c.ret)
			<< '"' << c.text << "\" base " << c.base;
		EXPECT_EQ(value, c.ret ? 12345 : c.value) << '"' << c.text << "\" base " << c.base;
	}
}

// Where the source pointer of a case points: at a constant string, nowhere, or two bytes into the
// destination itself.
enum class src_kind { text, null, overlapping };

struct memcpy_case {
	const char *what;
	bool null_dest;
	// The size the call is told, which may differ from the real buffer of 16 bytes.
	size_t dest_max;
	src_kind src;
	size_t count;
	bool ok;
	const char *dest_after; // 8 bytes; '.' stands for the byte left as it was
};

// A refused copy clears dest_max bytes as long as the destination and its size are usable: with
// dest_max 4 and count 5, four bytes become zero and the next four stay. With a null destination,
// or a size of 0 or above the limit, nothing is written.
TEST_F(HostKernel, MemcpySCopiesOrClearsAsDocumented)
{
	const memcpy_case cases[] = {
		{"part", false, 8, src_kind::text, 4, true, "ABCD...."},
		{"whole", false, 8, src_kind::text, 8, true, "ABCDEFGH"},
		{"nothing", false, 8, src_kind::text, 0, true, "........"},
		{"too long", false, 8, src_kind::text, 9, false, "\0\0\0\0\0\0\0\0"},
		{"shorter dest", false, 4, src_kind::text, 5, false, "\0\0\0\0...."},
		{"null src", false, 8, src_kind::null, 4, false, "\0\0\0\0\0\0\0\0"},
		{"overlap", false, 8, src_kind::overlapping, 4, false, "\0\0\0\0\0\0\0\0"},
		{"null dest", true, 8, src_kind::text, 4, false, "........"},
		{"dest_max 0", false, 0, src_kind::text, 0, false, "........"},
		{"dest_max too big", false, SECUREC_MEM_MAX_LEN + 1, src_kind::text, 4, false,
		 "........"},
	};
	for (const auto &c : cases) {
		// The first 8 bytes are the destination of the cases, the last 8 a guard that must keep
		// its dots.
		char buf[16];
		std::memset(buf, '.', sizeof(buf));
		// The text has ten letters, so the case that asks for 9 bytes still reads inside it. The
		// overlapping source starts at buf + 2: copying 4 bytes would read bytes 2 to 5 and write
		// bytes 0 to 3.
		const char *src = c.src == src_kind::text   ? "ABCDEFGHIJ"
				  : c.src == src_kind::null ? nullptr
							    : buf + 2;
		const int ret = memcpy_s(c.null_dest ? nullptr : buf, c.dest_max, src, c.count);
		EXPECT_EQ(ret == 0, c.ok) << c.what;
		// The length is given explicitly because the expected bytes may be zeros, at which a plain
		// string would end.
		EXPECT_EQ(std::string(buf, 8), std::string(c.dest_after, 8)) << c.what;
		EXPECT_EQ(std::string(buf + 8, 8), "........") << c.what << ": wrote past 8 bytes";
	}
}

// The final zero byte counts towards dest_max: seven characters fit in 8, eight do not. A text
// that does not fit leaves an empty string, not a shortened one, while an unusable size leaves the
// buffer as it was.
TEST_F(HostKernel, SprintfSFailsWhenTheTextDoesNotFit)
{
	struct {
		size_t dest_max;
		const char *format;
		int ret;
		const char *dest_after;
	} const cases[] = {
		{8, "%d", 2, "42"},
		{8, "1234567", 7, "1234567"},
		{8, "12345678", -1, ""},
		{3, "%d:%d", -1, ""},
		{1, "", 0, ""},
		{1, "x", -1, ""},
		{8, nullptr, -1, ""},
		{0, "x", -1, "untouched"},
		{SECUREC_MEM_MAX_LEN + 1, "x", -1, "untouched"},
	};
	for (const auto &c : cases) {
		char buf[16] = "untouched";
		// All cases get the same two arguments, and a format that uses fewer ignores the rest.
		// "%d:%d" makes "42:7", which needs 5 bytes where the case allows 3.
		EXPECT_EQ(sprintf_s(buf, c.dest_max, c.format, 42, 7), c.ret) << c.format;
		EXPECT_STREQ(buf, c.dest_after) << (c.format ? c.format : "null format");
	}
	EXPECT_EQ(sprintf_s(nullptr, 8, "x"), -1);
}

// The record keeps the raw bytes, a zero byte included, and escaping happens only in log_format.
// It escapes control bytes, the backslash and bytes from 0x7f up, while space and ~ stay as they
// are.
TEST_F(HostKernel, LogKeepsTheWholeTextAndDropsOneFinalNewline)
{
	battct_os_log(6, "plain\n");
	battct_os_log(3, "two\n\n");
	battct_os_log(6, "none");
	battct_os_log(6, "x%cy\n", 0);
	battct_os_log(6, "%s", "\x1f ~\x7f\x80\xff\\\t");
	const auto records = host::log_take();
	ASSERT_EQ(records.size(), 5u);
	EXPECT_EQ(host::log_format(records[0]), "<6>plain");
	EXPECT_EQ(host::log_format(records[1]), "<3>two\\x0a");
	EXPECT_EQ(host::log_format(records[2]), "<6>none");
	EXPECT_EQ(records[3].text, std::string("x\0y", 3));
	EXPECT_EQ(host::log_format(records[3]), "<6>x\\x00y");
	EXPECT_EQ(host::log_format(records[4]), "<6>\\x1f ~\\x7f\\x80\\xff\\x5c\\x09");
	EXPECT_TRUE(host::log_take().empty()) << "log_take clears the ring";
}

// The order of the two steps matters in the third case: if the newline were looked for before the
// cut, it would not be last yet and would stay in the record.
TEST_F(HostKernel, LogCutsARecordAsPrintkThenDropsTheNewline)
{
	// 989 bytes of text stay: the kernel counts the 2-byte level prefix too.
	const std::string a988(988, 'a');
	struct {
		std::string line;
		std::string kept;
	} const cases[] = {
		{a988 + "\n", a988},
		{a988 + "b\n", a988 + "b"}, // 990 bytes: the newline is cut away
		{a988 + "\nb", a988},       // cut to 989, then the newline goes
		{std::string(3000, 'c') + "\n", std::string(989, 'c')},
	};
	for (const auto &c : cases) {
		battct_os_log(6, "%s", c.line.c_str());
		const auto records = host::log_take();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].text, c.kept) << c.line.size() << " bytes";
	}
}

TEST_F(HostKernel, LogRingTakesEveryThreadsLinesAndDropsTheOldest)
{
	constexpr int kThreads = 8, kLines = 2000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < kLines; ++i)
				battct_os_log(6, "%d %d\n", t, i);
		});
	for (auto &thread : threads)
		thread.join();
	std::vector<int> next(kThreads, 0);
	const auto records = host::log_take();
	// Nothing may be dropped yet: the ring has to hold all 16000 records of the eight threads.
	ASSERT_EQ(records.size(), size_t{kThreads * kLines});
	for (const auto &rec : records) {
		int t, i;
		ASSERT_EQ(std::sscanf(rec.text.c_str(), "%d %d", &t, &i), 2) << rec.text;
		// Lines of different threads may mix freely, but those of one thread must count up from 0
		// without a gap.
		EXPECT_EQ(i, next[t]++) << "thread " << t;
	}

	constexpr int kMany = 100000;
	for (int i = 0; i < kMany; ++i)
		battct_os_log(6, "%d", i);
	const auto ring = host::log_take();
	ASSERT_LT(ring.size(), size_t{kMany});
	EXPECT_EQ(ring.back().text, std::to_string(kMany - 1));
	// The ring was empty before the loop, so the records left are the last ones logged. If 20000
	// remained, the first would read 80000.
	EXPECT_EQ(ring.front().text, std::to_string(kMany - ring.size())) << "the oldest go first";
}

// The clock moves by exactly the time asked for: 500 plus 4 threads times 1000 sleeps of 3 ms is
// 12500. A lost addition would leave it lower.
TEST_F(HostKernel, MsleepAdvancesTheVirtualClockFromEveryThread)
{
	battct_os_msleep(500);
	EXPECT_EQ(host::clock_ms(), 500u);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([] {
			for (int i = 0; i < 1000; ++i)
				battct_os_msleep(3);
		});
	for (auto &thread : threads)
		thread.join();
	EXPECT_EQ(host::clock_ms(), 500u + 4 * 1000 * 3);
	host::reset();
	EXPECT_EQ(host::clock_ms(), 0u);
}

TEST_F(HostKernel, KzallocZeroFillsCountsAndFailsOnceWhenAsked)
{
	auto *block = static_cast<unsigned char *>(battct_os_kzalloc(64));
	ASSERT_NE(block, nullptr);
	for (int i = 0; i < 64; ++i)
		EXPECT_EQ(block[i], 0) << i;
	// A request for zero bytes still gives a pointer that counts as live and has to be freed.
	void *empty = battct_os_kzalloc(0);
	EXPECT_NE(empty, nullptr);
	EXPECT_EQ(host::live_allocations(), 2u);

	// The refused allocation adds nothing to the count, so freeing the three real blocks brings it
	// back to 0. Freeing null changes nothing.
	host::fail_next_kzalloc();
	EXPECT_EQ(battct_os_kzalloc(8), nullptr);
	void *after = battct_os_kzalloc(8);
	EXPECT_NE(after, nullptr) << "only the next allocation fails";

	battct_os_kfree(block);
	battct_os_kfree(empty);
	battct_os_kfree(after);
	battct_os_kfree(nullptr);
	EXPECT_EQ(host::live_allocations(), 0u);
}

// Four threads add 10000 each. Without exclusion two of them could read the same old value, and
// the sum would fall short of 40000.
TEST_F(HostKernel, MutexExcludesOtherThreads)
{
	struct battct_os_mutex m;
	static struct battct_os_lock_key key;
	battct_os_mutex_init(&m, "m", &key);
	long counter = 0; // guarded by m; the thread sanitizer checks the claim
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 10000; ++i) {
				battct_os_mutex_lock(&m);
				++counter;
				battct_os_mutex_unlock(&m);
			}
		});
	for (auto &thread : threads)
		thread.join();
	EXPECT_EQ(counter, 40000);
	// The threads are joined by now, so nobody can still hold or wait for the mutex.
	battct_os_mutex_destroy(&m);
}

} // namespace
