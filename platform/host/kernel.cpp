// SPDX-License-Identifier: GPL-2.0
// Kernel services of the host: log ring, virtual clock, allocation, kstrtoll,
// mutexes, and the reset of the whole system.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "battct/battct_errno.h"
#include "host_internal.h"

namespace {

// printk formats a record into LOG_LINE_MAX bytes (1024 less the 32-byte
// prefix room) with its terminator and its 2-byte level prefix, which it then
// strips: 989 bytes of text remain for the driver's KERN_ERR/KERN_INFO lines.
constexpr std::size_t kLogTextMax = 1024 - 32 - 1 - 2;
constexpr std::size_t kLogRecords = 1 << 16;

struct {
	std::mutex lock;
	std::deque<host::log_record> records;
} g_log;

std::atomic<uint64_t> g_clock_ms{0};
std::atomic<bool> g_real_sleep{false};
std::atomic<bool> g_fail_kzalloc{false};
std::atomic<std::size_t> g_allocations{0};

struct {
	std::mutex lock;
	std::function<void(const host::trace_event &)> sink;
	std::atomic<bool> on{false};
} g_trace;

} // namespace

extern "C" void battct_os_log(int level, const char *fmt, ...)
{
	va_list args, measure;

	va_start(args, fmt);
	va_copy(measure, args);
	const int len = std::vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	if (len < 0) {
		va_end(args);
		return;
	}
	// The whole length counts: a %c of a zero byte leaves a NUL in the text.
	std::string text(static_cast<std::size_t>(len), '\0');
	std::vsnprintf(text.data(), text.size() + 1, fmt, args);
	va_end(args);

	// As printk: cut the record first, then drop its final newline.
	text.resize(std::min(text.size(), kLogTextMax));
	if (!text.empty() && text.back() == '\n')
		text.pop_back();

	std::lock_guard guard(g_log.lock);
	if (g_log.records.size() == kLogRecords)
		g_log.records.pop_front();
	g_log.records.push_back({level, std::move(text)});
}

extern "C" void *battct_os_kzalloc(size_t size)
{
	if (g_fail_kzalloc.exchange(false)) {
		host::detail::trace(host::trace_event(host::trace_event::kind::kzalloc_fault));
		return nullptr;
	}
	// kzalloc(0) hands out a non-null pointer too.
	void *ptr = std::calloc(1, size ? size : 1);
	if (ptr)
		++g_allocations;
	return ptr;
}

extern "C" void battct_os_kfree(const void *ptr)
{
	if (!ptr)
		return;
	--g_allocations;
	std::free(const_cast<void *>(ptr));
}

extern "C" void battct_os_msleep(unsigned int ms)
{
	g_clock_ms += ms;
	host::detail::trace(
		host::trace_event(host::trace_event::kind::msleep, static_cast<int>(ms)));
	if (g_real_sleep)
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// Digits of s in base with at most one newline behind them, as the kernel's
// _kstrtoull: a "0x" prefix for base 16, base 0 guessing 8, 10 or 16.
int kstrtoull_digits(const char *s, unsigned int base, unsigned long long *res)
{
	const auto lower = [](char c) { return static_cast<char>(c | 0x20); };

	if (base == 0) {
		if (s[0] != '0')
			base = 10;
		else if (lower(s[1]) == 'x' && std::isxdigit(static_cast<unsigned char>(s[2])))
			base = 16;
		else
			base = 8;
	}
	if (base == 16 && s[0] == '0' && lower(s[1]) == 'x')
		s += 2;

	unsigned long long value = 0;
	bool overflow = false;
	const char *p = s;
	for (;; ++p) {
		unsigned int digit;
		if (*p >= '0' && *p <= '9')
			digit = *p - '0';
		else if (lower(*p) >= 'a' && lower(*p) <= 'f')
			digit = lower(*p) - 'a' + 10;
		else
			break;
		if (digit >= base)
			break;
		if (value > (ULLONG_MAX - digit) / base)
			overflow = true;
		value = value * base + digit;
	}
	if (overflow)
		return -34;
	if (p == s)
		return -22;
	if (*p == '\n')
		++p;
	if (*p)
		return -22;
	*res = value;
	return 0;
}

} // namespace

extern "C" int battct_os_kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long magnitude;
	int ret;

	// One sign at most: the digits that follow a '-' may not start with '+'.
	if (s[0] == '-') {
		ret = kstrtoull_digits(s + 1, base, &magnitude);
		if (ret)
			return ret;
		if (static_cast<long long>(0 - magnitude) > 0)
			return -34;
		*res = static_cast<long long>(0 - magnitude);
		return 0;
	}
	ret = kstrtoull_digits(s[0] == '+' ? s + 1 : s, base, &magnitude);
	if (ret)
		return ret;
	if (static_cast<long long>(magnitude) < 0)
		return -34;
	*res = static_cast<long long>(magnitude);
	return 0;
}

// battct_os_sizes.h is generated from this very type (os_sizes.cpp).
static_assert(sizeof(std::mutex) == sizeof(struct battct_os_mutex));
static_assert(alignof(std::mutex) == alignof(struct battct_os_mutex));

// The core's error names are the errno values that the host's callers see.
static_assert(BATTCT_EPERM == EPERM && BATTCT_ENXIO == ENXIO && BATTCT_ENOMEM == ENOMEM &&
	      BATTCT_ENODEV == ENODEV && BATTCT_EINVAL == EINVAL);

static std::mutex *os_mutex(struct battct_os_mutex *m)
{
	return std::launder(reinterpret_cast<std::mutex *>(m->opaque));
}

// The host has no lock validator: the class of the init site is not needed.
extern "C" void battct_os_mutex_init(struct battct_os_mutex *m, const char *,
				     struct battct_os_lock_key *)
{
	new (m->opaque) std::mutex;
}

extern "C" void battct_os_mutex_destroy(struct battct_os_mutex *m)
{
	os_mutex(m)->~mutex();
}

extern "C" void battct_os_mutex_lock(struct battct_os_mutex *m)
{
	os_mutex(m)->lock();
}

extern "C" void battct_os_mutex_unlock(struct battct_os_mutex *m)
{
	os_mutex(m)->unlock();
}

namespace {

// One wait queue for every bit, as the kernel hashes its bit wait queues;
// clearing under its lock loses no wake-up.
struct {
	std::mutex lock;
	std::condition_variable cleared;
	unsigned waiters = 0;
	bool held = false; // waiters stay asleep
} g_bits;

} // namespace

extern "C" bool battct_os_test_and_set_bit_lock(unsigned int nr, unsigned long *word)
{
	const unsigned long mask = 1UL << nr;
	return __atomic_fetch_or(word, mask, __ATOMIC_ACQUIRE) & mask;
}

extern "C" void battct_os_clear_bit_unlock_and_wake(unsigned int nr, unsigned long *word)
{
	std::lock_guard guard(g_bits.lock);
	__atomic_fetch_and(word, ~(1UL << nr), __ATOMIC_RELEASE);
	g_bits.cleared.notify_all();
}

extern "C" void battct_os_wait_on_bit(unsigned int nr, unsigned long *word)
{
	std::unique_lock guard(g_bits.lock);
	++g_bits.waiters;
	g_bits.cleared.wait(guard, [&] {
		return !g_bits.held && !(__atomic_load_n(word, __ATOMIC_ACQUIRE) & (1UL << nr));
	});
	--g_bits.waiters;
}

namespace host {

std::vector<log_record> log_take()
{
	std::lock_guard guard(g_log.lock);
	std::vector<log_record> taken(std::make_move_iterator(g_log.records.begin()),
				      std::make_move_iterator(g_log.records.end()));
	g_log.records.clear();
	return taken;
}

std::string log_format(const log_record &rec)
{
	std::string line = "<" + std::to_string(rec.level) + ">";
	for (const char c : rec.text) {
		const auto byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
			char hex[5];
			std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
			line += hex;
		} else {
			line += c;
		}
	}
	return line;
}

unsigned bit_waiters()
{
	std::lock_guard guard(g_bits.lock);
	return g_bits.waiters;
}

void hold_bit_waiters(bool on)
{
	std::lock_guard guard(g_bits.lock);
	g_bits.held = on;
	g_bits.cleared.notify_all();
}

uint64_t clock_ms()
{
	return g_clock_ms;
}

void set_real_sleep(bool on)
{
	g_real_sleep = on;
}

void fail_next_kzalloc()
{
	g_fail_kzalloc = true;
}

std::size_t live_allocations()
{
	return g_allocations;
}

void set_trace(std::function<void(const trace_event &event)> sink)
{
	std::lock_guard guard(g_trace.lock);
	g_trace.on = static_cast<bool>(sink);
	g_trace.sink = std::move(sink);
}

bool detail::tracing()
{
	return g_trace.on;
}

void detail::trace(const trace_event &event)
{
	if (!g_trace.on)
		return;
	std::lock_guard guard(g_trace.lock);
	if (g_trace.sink)
		g_trace.sink(event);
}

void detail::reset_kernel()
{
	set_trace(nullptr);
	{
		std::lock_guard guard(g_log.lock);
		g_log.records.clear();
	}
	hold_bit_waiters(false);
	g_clock_ms = 0;
	g_real_sleep = false;
	g_fail_kzalloc = false;
	g_allocations = 0;
}

void reset()
{
	detail::reset_bus();
	detail::reset_sysfs();
	detail::reset_checker();
	detail::reset_coproc();
	detail::reset_kernel();
}

} // namespace host
