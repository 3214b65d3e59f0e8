// SPDX-License-Identifier: GPL-2.0
// Stress run of the driver on the host: two devices (roles 0 and 1) read and
// written through every file, the checker's registration and nine operations
// with a copy through every pointer they hand out, unbind and bind, module
// unload and load, a coprocessor whose answers switch between whole
// batteries and fail at random, and failing allocations. Every result must be
// one that the driver's rules allow for one of the offered answers.
//
// The run alternates two kinds of phase:
//  - switching: the coprocessor switches its records, one whole record at a
//    time, between three batteries. A read that brings a different value
//    rewrites the bytes behind pointers already handed out, and a copy made
//    meanwhile may mix the two values: that is the checker's contract. Here
//    those bytes are copied under the record's lock, where the cache must hold
//    one offered value whole.
//  - steady: one battery answers (failures still come). The bytes are copied
//    as the checker copies them, without the lock, right after the call, while
//    other threads keep reading: they must be exactly that battery's, and the
//    thread sanitizer must see nothing written behind them.
//
// BATTCT_STRESS_SECONDS sets the length of the run (default 25).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "sh366003_battct.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr int kRoles = BATT_CT_ROLE_NUM;
constexpr unsigned kReaders = 4;
constexpr unsigned kWriters = 2;
constexpr unsigned kCheckers = 4;
constexpr unsigned kDefaultSeconds = 25;
constexpr unsigned kRoundSeconds = 5;
constexpr auto kHangMargin = 120s;

// ---- offered answers ---------------------------------------------------------

// One role's entries of a battery; nullopt: the entry reports a failure status.
struct Answer {
	std::optional<int32_t> ic_type;
	std::optional<std::string> sn; // the 16-character text
	std::optional<Bytes> uid;      // uid_len is its size; over 20 the driver refuses it
	std::optional<Bytes> act_sign;
	std::optional<int32_t> mark;
	std::optional<int32_t> auth;
	std::optional<int32_t> lock;
};

struct Battery {
	const char *name;
	Answer role[kRoles];
	std::vector<Bytes> records; // in coproc_properties() order
};

constexpr int32_t kFailStatus = 5;

Bytes pattern(uint8_t first, size_t n)
{
	Bytes bytes(n);
	for (size_t i = 0; i < n; i++)
		bytes[i] = static_cast<uint8_t>(first + i);
	return bytes;
}

Bytes sn_bytes(const std::string &text)
{
	return Bytes(text.begin(), text.end());
}

// The packed form of a text that comes back unchanged from unpacking.
Bytes packed_sn(const std::string &text)
{
	Bytes bin(SH_SN_BIN_LEN);
	uint8_t back[SH_SN_ASC_LEN + 1] = {};
	if (text.size() != SH_SN_ASC_LEN ||
	    sh_battct_sn_asc2bin(sn_bytes(text).data(), bin.data(), SH_SN_BIN_LEN) ||
	    sh_battct_sn_bin2asc(bin.data(), SH_SN_BIN_LEN, back) ||
	    text != reinterpret_cast<char *>(back))
		throw std::logic_error("serial number does not round-trip: " + text);
	return bin;
}

template <class Resp, class Fill> Bytes resp_bytes(const Battery &battery, Fill fill)
{
	Resp resp = {};
	for (int role = 0; role < kRoles; role++) {
		resp.data[role].status = kFailStatus;
		fill(resp.data[role], battery.role[role]);
	}
	Bytes bytes(sizeof(resp));
	std::memcpy(bytes.data(), &resp, sizeof(resp));
	return bytes;
}

template <class Entry>
void fill_scalar(Entry &entry, int32_t Entry::*field, const std::optional<int32_t> &value)
{
	if (value) {
		entry.status = 0;
		entry.*field = *value;
	}
}

Bytes record(const Battery &b, enum tolvane_glink_oem_property_id id)
{
	switch (id) {
	case BATTERY_OEM_CT_IC_TYPE:
		return resp_bytes<batt_ct_ic_type_resp>(b, [](auto &e, const Answer &a) {
			fill_scalar(e, &batt_ct_ic_type::type, a.ic_type);
		});
	case BATTERY_OEM_CT_SN:
		return resp_bytes<batt_ct_sn_resp>(b, [](auto &e, const Answer &a) {
			if (a.sn) {
				e.status = 0;
				std::memcpy(e.sn, packed_sn(*a.sn).data(), sizeof(e.sn));
			}
		});
	case BATTERY_OEM_CT_UID:
		return resp_bytes<batt_ct_uid_resp>(b, [](auto &e, const Answer &a) {
			if (a.uid) {
				e.status = 0;
				e.uid_len = static_cast<uint32_t>(a.uid->size());
				std::copy_n(a.uid->begin(), std::min(a.uid->size(), sizeof(e.uid)),
					    e.uid);
			}
		});
	case BATTERY_OEM_CT_ACT_SIGN:
		return resp_bytes<batt_ct_act_sign_resp>(b, [](auto &e, const Answer &a) {
			if (a.act_sign) {
				e.status = 0;
				std::memcpy(e.act_sign, a.act_sign->data(), sizeof(e.act_sign));
			}
		});
	case BATTERY_OEM_CT_ORIGINAL_MARK:
		return resp_bytes<batt_ct_original_mark_resp>(b, [](auto &e, const Answer &a) {
			fill_scalar(e, &batt_ct_original_mark::original_mark, a.mark);
		});
	case BATTERY_OEM_CT_AUTH:
		return resp_bytes<batt_ct_auth_resp>(b, [](auto &e, const Answer &a) {
			fill_scalar(e, &batt_ct_auth::auth, a.auth);
		});
	case BATTERY_OEM_CT_ACT_LOCK:
		return resp_bytes<batt_ct_actsign_lock_resp>(b, [](auto &e, const Answer &a) {
			fill_scalar(e, &batt_ct_actsign_lock::lock, a.lock);
		});
	default:
		throw std::invalid_argument("not a certification property");
	}
}

// A and B are whole batteries; C answers what the driver must refuse or
// cannot register with. No value of one role is any value of the other.
std::vector<Battery> make_batteries()
{
	std::vector<Battery> all = {
		{"A",
		 {{SINO_SH366003_TYPE, "ALPHA00123M4567B", pattern(0xa0, 8), pattern(0x10, 60),
		   BATTERY_ORIGINAL, 1, 1},
		  {SINO_DJY_TYPE, "ALPHX11ABCS0123C", pattern(0xa8, 20), pattern(0x50, 60),
		   BATTERY_SPARE_PART, 0, 0}},
		 {}},
		{"B",
		 {{SINO_DJY_TYPE, "BRAVO22456M89ABD", pattern(0x30, 20), pattern(0x90, 60),
		   BATTERY_TRASH, 0, 0},
		  {SINO_SH366003_TYPE, "BRAVX33DEFS4567E", pattern(0xc4, 12), pattern(0xd0, 60),
		   BATTERY_UNKNOWN, -3, 1}},
		 {}},
		{"C",
		 {{MAXIM_DS28E30_TYPE, std::nullopt, Bytes{}, std::nullopt, 7, std::nullopt, 2},
		  {std::nullopt, "CHARX44FEDS7654F", pattern(0xe0, 21), pattern(0x20, 60), -5, 5,
		   std::nullopt}},
		 {}},
	};
	for (auto &battery : all)
		for (const auto id : host::coproc_properties())
			battery.records.push_back(record(battery, id));
	return all;
}

void feed(const Battery &battery)
{
	const auto &ids = host::coproc_properties();
	for (size_t k = 0; k < ids.size(); k++)
		host::coproc_set_record(ids[k], battery.records[k]);
}

// ---- what the driver may show -------------------------------------------------

struct File {
	const char *name;
	uint16_t mode;
};
constexpr File kFiles[] = {
#define STRESS_FILE(name, mode, id) {#name, mode},
	SH_BATTCT_SYSFS_FILES(STRESS_FILE)
#undef STRESS_FILE
};
constexpr size_t kFileNum = std::size(kFiles);

std::string hex(const Bytes &bytes)
{
	std::string text;
	char digits[3];
	for (const uint8_t b : bytes) {
		std::snprintf(digits, sizeof(digits), "%02X", b);
		text += digits;
	}
	return text;
}

std::string escaped(const std::string &text)
{
	std::string out;
	char esc[5];
	for (const char c : text) {
		const auto byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
			std::snprintf(esc, sizeof(esc), "\\x%02x", byte);
			out += esc;
		} else {
			out += c;
		}
	}
	return out;
}

// Every value and page the driver may give for one role while the given
// batteries answer, failures included.
struct Offer {
	std::set<std::string> pages[kFileNum]; // in table order
	std::set<int32_t> ic_types, marks;
	std::set<Bytes> sns, batt_types, uids, act_signs;
	bool pass = false; // some battery's authentication passes
};

Offer make_offer(int role, const std::vector<const Battery *> &answering)
{
	Offer o;
	const auto page = [&](const char *file, const std::string &text) {
		for (size_t f = 0; f < kFileNum; f++)
			if (!std::strcmp(kFiles[f].name, file))
				o.pages[f].insert(text);
	};
	const auto num = [](const char *label, int32_t v) {
		return label + std::to_string(v) + "\n";
	};

	page("ic_type", "get ic type fail\n");
	page("uid", "get uid fail\n");
	page("batt_type", "get batt type fail\n");
	page("sn", "get sn fail\n");
	page("auth", "get auth fail\n");
	page("actsig", "get act signature fail\n");
	page("org_spar", "get source fail\n");
	page("actsig_lock", "get act lock fail\n");
	for (const Battery *b : answering) {
		const Answer &a = b->role[role];
		if (a.ic_type) {
			o.ic_types.insert(*a.ic_type);
			page("ic_type", num("ic type : ", *a.ic_type));
		}
		if (a.uid && a.uid->size() <= SH_UID_LEN) {
			o.uids.insert(*a.uid);
			page("uid", "uid:" + hex(*a.uid) + "\n");
		}
		if (a.sn) {
			const Bytes type = {sn_bytes(*a.sn)[5], sn_bytes(*a.sn)[4]};
			o.sns.insert(sn_bytes(*a.sn));
			o.batt_types.insert(type);
			page("sn", "sn : " + *a.sn + "\n");
			page("batt_type",
			     "batt type : " + std::string(type.begin(), type.end()) + "\n");
		}
		if (a.auth) {
			o.pass |= *a.auth != 0;
			page("auth", num("auth : ", *a.auth != 0));
		}
		if (a.act_sign) {
			o.act_signs.insert(*a.act_sign);
			page("actsig", "act_sign:" + hex(*a.act_sign) + "\n");
		}
		if (a.mark) {
			o.marks.insert(*a.mark);
			page("org_spar", num("source : ", *a.mark));
		}
		if (a.lock)
			page("actsig_lock", num("act sign lock : ", *a.lock));
	}
	return o;
}

struct Phase {
	std::string name;
	bool switching;
	std::vector<const Battery *> answering;
	Offer offer[kRoles];
};

// ---- faults and figures -------------------------------------------------------

std::atomic<uint64_t> g_faults{0};

std::string vformat(const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	const int len = std::vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	std::string text(len > 0 ? len : 0, '\0');
	std::vsnprintf(text.data(), text.size() + 1, fmt, args);
	return text;
}

// The first faults are printed; all are counted.
__attribute__((format(printf, 1, 2))) void fault(const char *fmt, ...)
{
	static std::mutex lock;
	if (++g_faults > 20)
		return;
	va_list args;
	va_start(args, fmt);
	const std::string text = vformat(fmt, args);
	va_end(args);
	std::lock_guard guard(lock);
	std::fprintf(stderr, "FAULT: %s\n", text.c_str());
}

// The registration, then the checker's operations by slot.
enum OpKind : unsigned {
	kRegister,
#define STRESS_OP_KIND(slot) k_##slot,
	SH_BATTCT_CHECKER_OPS(STRESS_OP_KIND)
#undef STRESS_OP_KIND
};
constexpr unsigned kOpKinds = 1 + SH_BATTCT_CHECKER_OP_NUM;
constexpr const char *kOpNames[kOpKinds] = {
#define STRESS_OP_NAME(slot) #slot,
	"registration", SH_BATTCT_CHECKER_OPS(STRESS_OP_NAME)
#undef STRESS_OP_NAME
};

struct Stats {
	uint64_t reads = 0, writes = 0, ops[kOpKinds] = {}, no_table = 0, in_transition = 0;
	uint64_t copies_unlocked = 0, copies_locked = 0;
	uint64_t unbind_bind = 0, unload_load = 0, probe_alloc_failures = 0,
		 load_alloc_failures = 0, group_failures = 0;
	uint64_t switches = 0, fail_budgets = 0;

	Stats &operator+=(const Stats &o)
	{
		reads += o.reads;
		writes += o.writes;
		for (unsigned k = 0; k < kOpKinds; k++)
			ops[k] += o.ops[k];
		no_table += o.no_table;
		in_transition += o.in_transition;
		copies_unlocked += o.copies_unlocked;
		copies_locked += o.copies_locked;
		unbind_bind += o.unbind_bind;
		unload_load += o.unload_load;
		probe_alloc_failures += o.probe_alloc_failures;
		load_alloc_failures += o.load_alloc_failures;
		group_failures += o.group_failures;
		switches += o.switches;
		fail_budgets += o.fail_budgets;
		return *this;
	}
};

// ---- device states ---------------------------------------------------------------

// What the lifecycle thread has made of a device. It clears the flags only
// while epoch is odd, so a call made while epoch stayed even saw the device in
// the state the flags give. registered may turn true at any time, after the
// registration that makes it true.
struct DevState {
	struct platform_device *pdev = nullptr;
	int role = 0;
	std::atomic<uint64_t> epoch{0};
	std::atomic<bool> bound{false}, files{false}, registered{false};
};

struct Window {
	const DevState *dev;
	uint64_t epoch;
	bool bound, files, registered;

	bool stable() const { return epoch % 2 == 0 && dev->epoch == epoch; }
};

Window watch(const DevState &d)
{
	const uint64_t epoch = d.epoch;
	return {&d, epoch, d.bound, d.files, d.registered};
}

struct sh_battct_dev *record_of(struct platform_device *pdev)
{
	return static_cast<struct sh_battct_dev *>(host::drvdata(pdev));
}

struct Run {
	const Phase *phase = nullptr;
	DevState dev[kRoles];
	std::atomic<bool> stop{false};
};

// A call found the device without its file or node: wait a little rather
// than spin until it is back.
void pause_unbound()
{
	std::this_thread::sleep_for(20us);
}

// ---- file readers and writers -----------------------------------------------------

void reader(Run &run, Stats &st, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	std::string page;
	while (!run.stop) {
		const DevState &d = run.dev[rng() % kRoles];
		const size_t f = rng() % kFileNum;
		const Window w = watch(d);
		const ssize_t ret = host::sysfs_read(d.pdev, kFiles[f].name, &page);
		st.reads++;
		st.in_transition += !w.stable();

		const bool shown = ret > 0 && static_cast<size_t>(ret) == page.size() &&
				   run.phase->offer[d.role].pages[f].count(page);
		// -2: no file (unbound, or the group was not created); -22: the
		// file is there but the record is not, during probe and remove.
		const bool ok = w.stable() ? (w.bound && w.files ? shown : ret == -2)
					   : shown || ret == -2 || ret == -22;
		if (!ok)
			fault("%s: read of %s role %d: %zd \"%s\" (%s)", run.phase->name.c_str(),
			      kFiles[f].name, d.role, ret, escaped(page).c_str(),
			      w.stable() ? "stable" : "in transition");
		if (ret == -2)
			pause_unbound();
	}
}

struct WriteCase {
	const char *file;
	std::string text;
};

std::vector<WriteCase> write_cases()
{
	const std::string page(BATTCT_OS_PAGE_SIZE, '7');
	return {
		{"sn", "0123456789ABCDEF\n"},
		{"sn", "SAMPLE123aX4b5c6"},
		{"sn", "SHORT\n"},
		{"sn", page},
		{"sn", page + "beyond the page"},
		{"sn", ""},
		{"actsig", "64\n"},
		{"actsig", "65\n"},
		{"actsig", "-1"},
		{"actsig", "100\n"},
		{"actsig", std::string(SH_ACT_SIGN_LEN, 's')},
		{"actsig", std::string(SH_ACT_SIGN_LEN + 1, 's')},
		{"actsig", page},
		{"org_spar", "0"},
		{"org_spar", "1\n"},
		{"org_spar", "+1"},
		{"org_spar", " 1"},
		{"org_spar", "2"},
		{"org_spar", "x"},
		{"actsig_lock", "1\n"},
		{"actsig_lock", "0"},
		{"actsig_lock", "-1"},
		{"actsig_lock", page},
		{"ic_type", "7"},
		{"uid", "00"},
		{"batt_type", "54"},
		{"auth", "1"},
	};
}

bool writable(const char *file)
{
	for (const auto &f : kFiles)
		if (!std::strcmp(f.name, file))
			return f.mode & 0200;
	return false;
}

void writer(Run &run, Stats &st, uint64_t seed)
{
	const std::vector<WriteCase> cases = write_cases();
	std::mt19937_64 rng(seed);
	while (!run.stop) {
		const DevState &d = run.dev[rng() % kRoles];
		const WriteCase &c = cases[rng() % cases.size()];
		const Window w = watch(d);
		const ssize_t ret = host::sysfs_write(d.pdev, c.file, c.text);
		st.writes++;
		st.in_transition += !w.stable();

		// Every write that reaches the handler reports its whole count
		// (a page at most); an empty one is not handed to it.
		const bool reaches = writable(c.file) && !c.text.empty();
		const ssize_t expected =
			!writable(c.file) ? -13
			: c.text.empty()  ? 0
					  : std::min<ssize_t>(c.text.size(), BATTCT_OS_PAGE_SIZE);
		const bool ok = w.stable()
					? ret == (w.bound && w.files ? expected : -2)
					: ret == expected || ret == -2 || (reaches && ret == -22);
		if (!ok)
			fault("%s: write of %zu bytes to %s role %d: %zd, expected %zd (%s)",
			      run.phase->name.c_str(), c.text.size(), c.file, d.role, ret, expected,
			      w.stable() ? "stable" : "in transition");
		if (ret == -2)
			pause_unbound();
	}
}

// ---- the checker ---------------------------------------------------------------------

struct Call {
	const Phase &phase;
	const Offer &offer;
	const DevState &dev;
	struct sh_battct_dev *di;
	Stats &st;
	std::mt19937_64 &rng;
};

constexpr uint32_t kUntouchedLen = 0xdeadbeef;
constexpr int32_t kUntouchedValue = 0x5a5a5a5a;
const uint8_t kUntouchedByte = 0;
uint8_t g_untouched_data = 0;

bool has_length(const std::set<Bytes> &offered, size_t len)
{
	for (const auto &value : offered)
		if (value.size() == len)
			return true;
	return false;
}

// Copies what a handed-out pointer and length designate. Steady: as the
// checker does, without the lock, and it must be the answering battery's
// value exactly. Switching: under the lock, where the cached value (of its
// current length, for the unique id) must be one offered value whole and the
// length handed out an offered length.
template <size_t N>
void check_bytes(const Call &c, const char *what, const uint8_t *p, uint32_t len,
		 const uint8_t (&field)[N], const std::set<Bytes> &offered,
		 const uint32_t *cached_len = nullptr)
{
	if (p != field || len > N) {
		fault("%s: %s role %d handed out %u bytes that are not its own record's field",
		      c.phase.name.c_str(), what, c.dev.role, len);
		return;
	}
	Bytes copy(len);
	if (!c.phase.switching) {
		if (len)
			std::memcpy(copy.data(), p, len);
		c.st.copies_unlocked++;
		if (!offered.count(copy))
			fault("%s: %s role %d: copy of %u bytes is %s", c.phase.name.c_str(), what,
			      c.dev.role, len, hex(copy).c_str());
		return;
	}
	sh_battct_guard guard(c.di->lock);
	if (len)
		std::memcpy(copy.data(), p, len);
	const Bytes cached =
		cached_len ? Bytes(field, field + std::min<size_t>(*cached_len, N)) : copy;
	c.st.copies_locked++;
	if (!offered.count(cached) || !has_length(offered, len))
		fault("%s: %s role %d: %u bytes handed out, cache holds %s", c.phase.name.c_str(),
		      what, c.dev.role, len, hex(cached).c_str());
}

__attribute__((format(printf, 4, 5))) void expect(const Call &c, bool ok, const char *what,
						  const char *fmt, ...)
{
	if (ok)
		return;
	va_list args;
	va_start(args, fmt);
	const std::string text = vformat(fmt, args);
	va_end(args);
	fault("%s: %s role %d: %s", c.phase.name.c_str(), what, c.dev.role, text.c_str());
}

// One operation of the table with arguments of the kind picked; now and then
// with a null argument, which every operation refuses with -22.
void call_op(const Call &c, const struct batt_ct_ops &ops, unsigned kind)
{
	struct platform_device *pdev = c.dev.pdev;
	struct sh_battct_mem &mem = c.di->mem;
	const bool null_arg = c.rng() % 16 == 0;
	const uint8_t *p = &kUntouchedByte;
	uint32_t len = kUntouchedLen;
	struct batt_res res = {&g_untouched_data, kUntouchedLen, 77};
	int32_t value = kUntouchedValue;
	enum key_cr verdict = KEY_NOT_READ;
	int ret;

	switch (kind) {
	case k_get_ic_type: {
		// Registered, so the type is cached: never LOCAL_IC_TYPE.
		const enum batt_ic_type type = ops.get_ic_type(pdev);
		expect(c, c.offer.ic_types.count(type), "get_ic_type", "%d", type);
		break;
	}
	case k_get_ic_uuid:
		if (null_arg) {
			ret = ops.get_ic_uuid(pdev, nullptr, &len);
			expect(c, ret == -22 && len == kUntouchedLen, "get_ic_uuid(null)", "%d",
			       ret);
			break;
		}
		ret = ops.get_ic_uuid(pdev, &p, &len);
		if (!ret)
			check_bytes(c, "get_ic_uuid", p, len, mem.uid, c.offer.uids, &mem.uid_len);
		else
			expect(c, ret == -22 && p == &kUntouchedByte && len == kUntouchedLen,
			       "get_ic_uuid", "%d", ret);
		break;
	case k_get_batt_type:
		ret = ops.get_batt_type(pdev, &p, null_arg ? nullptr : &len);
		if (null_arg)
			expect(c, ret == -22 && p == &kUntouchedByte, "get_batt_type(null)", "%d",
			       ret);
		else if (!ret && len == SH_BATT_TYPE_LEN)
			check_bytes(c, "get_batt_type", p, len, mem.batt_type, c.offer.batt_types);
		else
			expect(c, ret == -1 && p == &kUntouchedByte && len == kUntouchedLen,
			       "get_batt_type", "%d len %u", ret, len);
		break;
	case k_get_batt_sn:
		// The batt_res is neither looked at nor needed.
		ret = ops.get_batt_sn(pdev, nullptr, null_arg ? nullptr : &p, &len);
		if (null_arg)
			expect(c, ret == -22 && len == kUntouchedLen, "get_batt_sn(null)", "%d",
			       ret);
		else if (!ret && len == SH_SN_ASC_LEN)
			check_bytes(c, "get_batt_sn", p, len, mem.sn, c.offer.sns);
		else
			expect(c, ret == -22 && p == &kUntouchedByte, "get_batt_sn", "%d len %u",
			       ret, len);
		break;
	case k_prepare: {
		const enum res_type type = static_cast<enum res_type>(c.rng() % 3);
		if (null_arg) {
			ret = ops.prepare(pdev, type, nullptr);
			expect(c, ret == -22, "prepare(null)", "%d", ret);
			break;
		}
		ret = ops.prepare(pdev, type, &res);
		const bool untouched = res.data == &g_untouched_data && res.len == kUntouchedLen;
		if (type == RES_SN)
			expect(c, !ret && !res.data && !res.len && res.type == 77,
			       "prepare(RES_SN)", "%d", ret);
		else if (ret || res.type != 77)
			expect(c, ret == -22 && untouched && res.type == 77, "prepare", "%d for %d",
			       ret, type);
		else if (type == RES_CT)
			check_bytes(c, "prepare(RES_CT)", res.data, res.len, mem.uid, c.offer.uids,
				    &mem.uid_len);
		else
			check_bytes(c, "prepare(RES_ACT)", res.data, res.len, mem.act_sign,
				    c.offer.act_signs);
		break;
	}
	case k_certification:
		ret = ops.certification(pdev, &res, null_arg ? nullptr : &verdict);
		if (null_arg)
			expect(c, ret == -22, "certification(null)", "%d", ret);
		else
			expect(c,
			       (!ret && verdict == KEY_PASS && c.offer.pass) ||
				       (ret == -22 && verdict == KEY_FAIL_UNMATCH),
			       "certification", "%d verdict %d", ret, verdict);
		break;
	case k_set_act_signature:
		ret = ops.set_act_signature(pdev, RES_ACT, &res);
		expect(c, ret == 0, "set_act_signature", "%d", ret);
		break;
	case k_set_batt_safe_info: {
		const enum batt_safe_info_t type = static_cast<enum batt_safe_info_t>(c.rng() % 4);
		value = static_cast<int32_t>(c.rng() % 2); // BATTERY_ORIGINAL or BATTERY_SPARE_PART
		ret = ops.set_batt_safe_info(pdev, type, null_arg ? nullptr : &value);
		// BATT_CERT_READY clears sn_ready: the next get_batt_sn reads again.
		expect(c, ret == (null_arg || type == BATT_MATCH_ABILITY ? -22 : 0),
		       "set_batt_safe_info", "%d for %d", ret, type);
		break;
	}
	case k_get_batt_safe_info: {
		const enum batt_safe_info_t type = static_cast<enum batt_safe_info_t>(c.rng() % 4);
		ret = ops.get_batt_safe_info(pdev, type, null_arg ? nullptr : &value);
		bool ok;
		if (null_arg)
			ok = ret == -22;
		else if (type == BATT_CHARGE_CYCLES)
			ok = !ret && value == -1;
		else if (type == BATT_SPARE_PART)
			ok = (!ret && c.offer.marks.count(value)) ||
			     (ret == -22 && value == kUntouchedValue);
		else if (type == BATT_CERT_READY)
			ok = !ret && value == CERT_READY;
		else
			ok = ret == -22 && value == kUntouchedValue;
		expect(c, ok, "get_batt_safe_info", "%d value %d for %d", ret, value, type);
		break;
	}
	default:
		break;
	}
}

void checker(Run &run, Stats &st, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	while (!run.stop) {
		const DevState &d = run.dev[rng() % kRoles];
		const unsigned kind = rng() % kOpKinds;
		const Window w = watch(d);

		if (kind != kRegister) {
			const bool called =
				host::checker_call(d.pdev, [&](const struct batt_ct_ops &ops) {
					// A node's operations run while its record lives.
					struct sh_battct_dev *di = record_of(d.pdev);
					if (!di) {
						fault("%s: %s role %d called without a record",
						      run.phase->name.c_str(), kOpNames[kind],
						      d.role);
						return;
					}
					st.ops[kind]++;
					call_op({*run.phase, run.phase->offer[d.role], d, di, st,
						 rng},
						ops, kind);
				});
			if (called) {
				st.in_transition += !w.stable();
				continue;
			}
			st.no_table++;
			if (w.stable() && w.registered)
				fault("%s: %s role %d: no table after a registration",
				      run.phase->name.c_str(), kOpNames[kind], d.role);
			// No table yet: call the node back, as the checker does.
		}

		const auto r = host::checker_register(d.pdev);
		// Counted where the call-back ran.
		if (r)
			st.ops[kRegister]++;
		else
			st.no_table++;
		st.in_transition += !w.stable();
		// No node: unbound. -22: the node is enrolled before probe stores
		// the record. -6: the IC check failed.
		const bool ok = !r             ? !(w.stable() && w.bound)
				: r->ret == 0  ? r->slots == 9
				: r->ret == -6 ? r->slots == 0
					       : r->ret == -22 && r->slots == 0 && !w.stable();
		if (!ok)
			fault("%s: registration role %d: %d slots %d (%s)", run.phase->name.c_str(),
			      d.role, r ? r->ret : 1, r ? r->slots : -1,
			      w.stable() ? "stable" : "in transition");
		if (!r)
			pause_unbound();
	}
}

// ---- the coprocessor ------------------------------------------------------------------

void coprocessor(Run &run, Stats &st, uint64_t seed)
{
	static constexpr int kFailures[] = {-110, -5, -16, -1, 1, 7};
	const auto &ids = host::coproc_properties();
	std::mt19937_64 rng(seed);
	while (!run.stop) {
		if (run.phase->switching) {
			const Battery &b =
				*run.phase->answering[rng() % run.phase->answering.size()];
			const size_t k = rng() % ids.size();
			host::coproc_set_record(ids[k], b.records[k]);
			st.switches++;
		}
		if (rng() % 4 == 0) {
			std::optional<enum tolvane_glink_oem_property_id> id;
			if (rng() % 3)
				id = ids[rng() % ids.size()];
			host::coproc_fail(id, 1 + rng() % 7,
					  kFailures[rng() % std::size(kFailures)]);
			st.fail_budgets++;
		}
		std::this_thread::sleep_for(100us);
	}
}

void quiet_coprocessor()
{
	host::coproc_fail(std::nullopt, 0);
	for (const auto id : host::coproc_properties())
		host::coproc_fail(id, 0);
}

// ---- binding and loading -------------------------------------------------------------------

// The only thread that binds, unbinds, loads and unloads while a phase runs,
// and the only one that allocates (probe does): its checks are exact.
class Lifecycle {
public:
	Lifecycle(Run &run, Stats &st, uint64_t seed) : run_(run), st_(st), rng_(seed) {}

	void operator()()
	{
		while (!run_.stop) {
			const unsigned pick = rng_() % 20;
			DevState &d = run_.dev[rng_() % kRoles];
			if (pick < 9)
				unbind_bind(d);
			else if (pick < 14)
				unload_load();
			else if (pick < 17)
				register_node(d);
			else
				redundant_calls(d);
			std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 10000));
		}
	}

private:
	__attribute__((format(printf, 3, 4))) void expect(bool ok, const char *fmt, ...)
	{
		if (ok)
			return;
		va_list args;
		va_start(args, fmt);
		const std::string text = vformat(fmt, args);
		va_end(args);
		fault("%s: lifecycle: %s", run_.phase->name.c_str(), text.c_str());
	}

	static void begin(DevState &d)
	{
		d.epoch++;
		d.registered = false;
		d.bound = false;
		d.files = false;
	}
	static void end(DevState &d) { d.epoch++; }

	void check_allocations()
	{
		size_t bound = 0;
		for (const auto &d : run_.dev)
			bound += host::is_bound(d.pdev);
		expect(host::live_allocations() == bound, "%zu records for %zu bound devices",
		       host::live_allocations(), bound);
	}

	size_t listed(const DevState &d)
	{
		const auto list = host::checker_list();
		return std::count(list.begin(), list.end(), d.pdev);
	}

	// Every entry point on a device without a record answers as the rules
	// say. Only this thread binds, so the device stays so meanwhile.
	void check_unbound(const DevState &d)
	{
		struct platform_device *pdev = d.pdev;
		const uint8_t *p = &kUntouchedByte;
		uint32_t len = kUntouchedLen;
		struct batt_res res = {&g_untouched_data, kUntouchedLen, 77};
		enum key_cr verdict = KEY_NOT_READ;
		int32_t value = kUntouchedValue;
		struct batt_ct_ops ops = {};
		struct device *dev = battct_os_pdev_dev(pdev);
		auto *attr =
			reinterpret_cast<struct device_attribute *>(g_sh_sysfs_attr_group.attrs[0]);
		char page[BATTCT_OS_PAGE_SIZE] = {};

		expect(!host::is_bound(pdev) && !record_of(pdev), "role %d bound after unbind",
		       d.role);
		expect(sh_battct_get_ic_type(pdev) == LOCAL_IC_TYPE, "get_ic_type without record");
		expect(sh_battct_get_uid(pdev, &p, &len) == -19, "get_ic_uuid without record");
		expect(sh_battct_get_batt_type(pdev, &p, &len) == -19,
		       "get_batt_type without record");
		expect(sh_battct_get_batt_sn(pdev, nullptr, &p, &len) == -22,
		       "get_batt_sn without record");
		expect(p == &kUntouchedByte && len == kUntouchedLen, "outs written without record");
		expect(sh_battct_prepare(pdev, RES_CT, &res) == -19 &&
			       res.data == &g_untouched_data,
		       "prepare without record");
		expect(sh_battct_certification(pdev, &res, &verdict) == -19 &&
			       verdict == KEY_NOT_READ,
		       "certification without record");
		expect(sh_battct_set_act_signature(pdev, RES_ACT, &res) == 0,
		       "set_act_signature without record");
		expect(sh_battct_set_batt_safe_info(pdev, BATT_CERT_READY, &value) == -22,
		       "set_batt_safe_info without record");
		expect(sh_battct_get_batt_safe_info(pdev, BATT_CHARGE_CYCLES, &value) == -19 &&
			       value == kUntouchedValue,
		       "get_batt_safe_info without record");
		expect(sh_battct_ct_ops_register(pdev, &ops) == -22 && !ops.get_ic_type,
		       "registration without record");
		// Handlers of a file that outlived its record.
		expect(sh_battct_sysfs_show(dev, attr, page) == -22 && !page[0],
		       "show without record");
		expect(sh_battct_sysfs_store(dev, attr, "1", 1) == -22, "store without record");
		// What the host's files and checker make of it.
		expect(host::sysfs_read(pdev, "sn", nullptr) == -2 &&
			       host::sysfs_write(pdev, "sn", "1") == -2,
		       "role %d files after unbind", d.role);
		expect(host::sysfs_files(pdev).empty() && !listed(d), "role %d files or node left",
		       d.role);
		expect(!host::checker_call(pdev, [](const auto &) {}) &&
			       !host::checker_register(pdev),
		       "role %d still in the checker", d.role);
	}

	void check_bound(DevState &d, bool files)
	{
		expect(host::is_bound(d.pdev) && record_of(d.pdev), "role %d not bound", d.role);
		expect(host::sysfs_files(d.pdev).size() == (files ? kFileNum : 0),
		       "role %d has %zu files", d.role, host::sysfs_files(d.pdev).size());
		expect(listed(d) == 1, "role %d enrolled %zu times", d.role, listed(d));
		d.bound = true;
		d.files = files;
	}

	// Binds d, which is unbound, within its transition; now and then its
	// first probe fails the allocation, or it serves without files.
	void bind(DevState &d)
	{
		const unsigned pick = rng_() % 8;
		if (pick == 0) {
			host::fail_next_kzalloc();
			expect(host::bind(d.pdev) == -12,
			       "probe of role %d with a failed allocation", d.role);
			check_unbound(d);
			check_allocations();
			st_.probe_alloc_failures++;
		} else if (pick == 1) {
			host::fail_next_sysfs_create_group(-12);
			expect(host::bind(d.pdev) == 0, "probe of role %d without files", d.role);
			check_bound(d, false);
			check_allocations();
			st_.group_failures++;
			return;
		}
		expect(host::bind(d.pdev) == 0, "bind of role %d", d.role);
		check_bound(d, true);
		check_allocations();
	}

	void unbind_bind(DevState &d)
	{
		begin(d);
		expect(host::unbind(d.pdev) == 0, "unbind of role %d", d.role);
		check_unbound(d);
		check_allocations();
		expect(host::unbind(d.pdev) == -19, "second unbind of role %d", d.role);
		bind(d);
		end(d);
		st_.unbind_bind++;
		register_node(d);
	}

	void unload_load()
	{
		for (auto &d : run_.dev)
			begin(d);
		host::module_exit();
		for (const auto &d : run_.dev)
			check_unbound(d);
		expect(host::live_allocations() == 0, "%zu records left after unload",
		       host::live_allocations());
		expect(host::checker_list().empty(), "nodes left after unload");

		// Probe runs in node order: a failed allocation is the first device's.
		const bool fail = rng_() % 6 == 0;
		if (fail) {
			host::fail_next_kzalloc();
			st_.load_alloc_failures++;
		}
		expect(host::module_init() == 0, "load");
		for (auto &d : run_.dev) {
			if (fail && &d == &run_.dev[0]) {
				check_unbound(d);
				expect(host::bind(d.pdev) == 0,
				       "bind of role %d after a failed probe", d.role);
			}
			check_bound(d, true);
		}
		check_allocations();
		for (auto &d : run_.dev)
			end(d);
		st_.unload_load++;
		for (auto &d : run_.dev)
			register_node(d);
	}

	// A bound device's node registers, unless the IC check fails (a few
	// tries: the coprocessor fails at random).
	void register_node(DevState &d)
	{
		for (int attempt = 0; attempt < 3; attempt++) {
			const auto r = host::checker_register(d.pdev);
			expect(r && (r->ret == 0 || r->ret == -6), "registration of role %d: %d",
			       d.role, r ? r->ret : 1);
			if (r && r->ret == 0) {
				d.registered = true;
				return;
			}
		}
	}

	// Calls that change nothing.
	void redundant_calls(const DevState &d)
	{
		expect(host::module_init() == -17, "second load");
		expect(host::bind(d.pdev) == -16, "bind of bound role %d", d.role);
		check_allocations();
	}

	Run &run_;
	Stats &st_;
	std::mt19937_64 rng_;
};

// ---- phases -------------------------------------------------------------------------------

// With no other thread running: every value that the cache holds as ready is
// one offered value whole, for the device's own role.
void check_cache(const Phase &phase, const DevState &d)
{
	struct sh_battct_dev *di = record_of(d.pdev);
	if (!di) {
		fault("%s: role %d has no record between phases", phase.name.c_str(), d.role);
		return;
	}
	const Offer &o = phase.offer[d.role];
	sh_battct_guard guard(di->lock);
	const struct sh_battct_mem &m = di->mem;
	const auto bad = [&](const char *what) {
		fault("%s: role %d caches a %s that was not offered", phase.name.c_str(), d.role,
		      what);
	};
	if (m.sn_ready && (m.sn[SH_SN_ASC_LEN] || !o.sns.count(Bytes(m.sn, m.sn + SH_SN_ASC_LEN))))
		bad("serial number");
	if (m.batt_type_ready &&
	    (m.batt_type[SH_BATT_TYPE_LEN] ||
	     !o.batt_types.count(Bytes(m.batt_type, m.batt_type + SH_BATT_TYPE_LEN))))
		bad("battery type");
	if (m.uid_ready &&
	    (m.uid_len > SH_UID_LEN || !o.uids.count(Bytes(m.uid, m.uid + m.uid_len))))
		bad("unique id");
	if (m.act_sig_ready && !o.act_signs.count(Bytes(m.act_sign, m.act_sign + SH_ACT_SIGN_LEN)))
		bad("signature");
	if (m.ic_type_ready && !o.ic_types.count(m.ic_type))
		bad("IC type");
	if (m.source_ready && !o.marks.count(m.source))
		bad("source");
	if (d.registered && m.cet_rdy != CERT_READY)
		bad("certification state");
}

// Steady answers: every file of both devices shows the battery's value, and
// the cache then holds it all. The serial number comes first: the battery
// type is derived from the cached one.
void settle(const Phase &phase, Run &run)
{
	std::string page;
	for (auto &d : run.dev) {
		if (host::sysfs_read(d.pdev, "sn", nullptr) <= 0)
			fault("%s: settling read of sn role %d", phase.name.c_str(), d.role);
		for (size_t f = 0; f < kFileNum; f++) {
			const ssize_t ret = host::sysfs_read(d.pdev, kFiles[f].name, &page);
			const auto &pages = phase.offer[d.role].pages[f];
			// The failure text is offered too, but nothing fails now.
			if (ret <= 0 || !pages.count(page) ||
			    page.find("fail") != std::string::npos)
				fault("%s: settling read of %s role %d: %zd \"%s\"",
				      phase.name.c_str(), kFiles[f].name, d.role, ret,
				      escaped(page).c_str());
		}
		check_cache(phase, d);
		struct sh_battct_dev *di = record_of(d.pdev);
		sh_battct_guard guard(di->lock);
		const struct sh_battct_mem &m = di->mem;
		if (!(m.sn_ready && m.batt_type_ready && m.uid_ready && m.act_sig_ready &&
		      m.ic_type_ready && m.source_ready))
			fault("%s: role %d: a value is not ready after reading every file",
			      phase.name.c_str(), d.role);
	}
}

// Runs one phase for ms milliseconds. Between phases nothing else runs: the
// coprocessor answers the steady (or first) battery without failures, both
// devices are bound with their files and registered, and a steady phase
// starts from a cache that holds its battery's values only.
void run_phase(Run &run, const Phase &phase, const Battery &first, std::chrono::milliseconds ms,
	       Stats &total, uint64_t seed)
{
	quiet_coprocessor();
	feed(first);
	for (auto &d : run.dev) {
		// A device left serving without files gets them from a new probe.
		if (!d.files) {
			if (host::unbind(d.pdev) || host::bind(d.pdev) ||
			    host::sysfs_files(d.pdev).size() != kFileNum)
				fault("%s: role %d does not bind again with its files",
				      phase.name.c_str(), d.role);
			d.files = true;
		}
		const auto r = host::checker_register(d.pdev);
		if (!r || r->ret)
			fault("%s: registration of role %d before the phase: %d",
			      phase.name.c_str(), d.role, r ? r->ret : 1);
		d.registered = r && !r->ret;
	}
	run.phase = &phase;
	if (!phase.switching)
		settle(phase, run);

	std::fprintf(stderr, "stress: %s\n", phase.name.c_str());
	run.stop = false;
	std::vector<Stats> stats(kReaders + kWriters + kCheckers + 2);
	std::vector<std::thread> threads;
	size_t n = 0;
	for (unsigned i = 0; i < kReaders; i++, n++)
		threads.emplace_back(reader, std::ref(run), std::ref(stats[n]), seed + n);
	for (unsigned i = 0; i < kWriters; i++, n++)
		threads.emplace_back(writer, std::ref(run), std::ref(stats[n]), seed + n);
	for (unsigned i = 0; i < kCheckers; i++, n++)
		threads.emplace_back(checker, std::ref(run), std::ref(stats[n]), seed + n);
	threads.emplace_back(coprocessor, std::ref(run), std::ref(stats[n]), seed + n);
	n++;
	threads.emplace_back(Lifecycle(run, stats[n], seed + n));
	std::this_thread::sleep_for(ms);
	run.stop = true;
	for (auto &t : threads)
		t.join();
	for (const auto &s : stats)
		total += s;

	quiet_coprocessor();
	for (const auto &d : run.dev)
		check_cache(phase, d);
}

unsigned run_seconds()
{
	const char *env = std::getenv("BATTCT_STRESS_SECONDS");
	if (!env || !*env)
		return kDefaultSeconds;
	char *end;
	const unsigned long s = std::strtoul(env, &end, 10);
	if (*end || !s || s > 86400) {
		std::fprintf(
			stderr,
			"stress: BATTCT_STRESS_SECONDS must be a number of seconds from 1 to 86400\n");
		std::exit(2);
	}
	return static_cast<unsigned>(s);
}

// Aborts the run when it outlives its time by far: a call that hangs.
class Watchdog {
public:
	explicit Watchdog(std::chrono::seconds limit)
		: thread_([this, limit] {
			  std::unique_lock guard(lock_);
			  if (!done_cv_.wait_for(guard, limit, [this] { return done_; })) {
				  std::fprintf(stderr,
					       "stress: still running after %llds: a call hangs\n",
					       static_cast<long long>(limit.count()));
				  std::abort();
			  }
		  })
	{
	}
	~Watchdog()
	{
		{
			std::lock_guard guard(lock_);
			done_ = true;
		}
		done_cv_.notify_all();
		thread_.join();
	}

private:
	std::mutex lock_;
	std::condition_variable done_cv_;
	bool done_ = false;
	std::thread thread_;
};

} // namespace

int main()
{
	const unsigned seconds = run_seconds();
	const uint64_t seed = std::random_device{}();
	Watchdog watchdog(std::chrono::seconds(seconds) + kHangMargin);

	host::reset();
	g_sh_log_tag.level = LOG_LEVEL_DEFAULT;
	const std::vector<Battery> batteries = make_batteries();
	std::vector<const Battery *> all;
	for (const auto &b : batteries)
		all.push_back(&b);

	Run run;
	const char *compatible[kRoles] = {"sinowealth,sh366003", "auxsinowealth,sh366003"};
	for (int role = 0; role < kRoles; role++) {
		DevState &d = run.dev[role];
		d.role = role;
		d.pdev = host::add_node({"sh" + std::to_string(role),
					 {compatible[role]},
					 {{"role", static_cast<uint32_t>(role)}}});
	}
	if (host::module_init()) {
		std::fprintf(stderr, "stress: the module does not load\n");
		return 1;
	}
	for (auto &d : run.dev) {
		d.bound = true;
		d.files = true;
	}

	const unsigned rounds = std::max(1u, seconds / kRoundSeconds);
	const auto round_ms = std::chrono::milliseconds(seconds * 1000 / rounds);
	Stats total;
	const Battery *steady = &batteries[0];
	for (unsigned round = 0; round < rounds; round++) {
		Phase switching{"switching phase " + std::to_string(round + 1) +
					" (batteries A, B, C)",
				true,
				all,
				{}};
		const Battery &next = batteries[round % 2];
		Phase calm{"steady phase " + std::to_string(round + 1) + " (battery " + next.name +
				   ")",
			   false,
			   {&next},
			   {}};
		for (int role = 0; role < kRoles; role++) {
			switching.offer[role] = make_offer(role, switching.answering);
			calm.offer[role] = make_offer(role, calm.answering);
		}
		run_phase(run, switching, *steady, round_ms * 2 / 5, total, seed + 100 * round);
		steady = &next;
		run_phase(run, calm, next, round_ms * 3 / 5, total, seed + 100 * round + 50);
	}

	host::module_exit();
	if (host::live_allocations() || !host::checker_list().empty())
		fault("after the last unload: %zu records, %zu nodes left",
		      host::live_allocations(), host::checker_list().size());

	std::printf(
		"stress: %u s, seed %llu, %u threads (%u readers, %u writers, %u checkers, lifecycle, "
		"coprocessor), devices of roles 0 and 1\n",
		seconds, static_cast<unsigned long long>(seed), kReaders + kWriters + kCheckers + 2,
		kReaders, kWriters, kCheckers);
	std::printf("phases: %u switching (batteries A, B, C), %u steady (A and B in turn)\n",
		    rounds, rounds);
	std::printf("file reads: %llu, file writes: %llu\n",
		    static_cast<unsigned long long>(total.reads),
		    static_cast<unsigned long long>(total.writes));
	std::printf("operations:");
	for (unsigned k = 0; k < kOpKinds; k++)
		std::printf("%s %s %llu", k ? "," : "", kOpNames[k],
			    static_cast<unsigned long long>(total.ops[k]));
	std::printf("; calls finding no node or no table: %llu\n",
		    static_cast<unsigned long long>(total.no_table));
	std::printf(
		"results taken while their device changed state: %llu (the rest in a known state)\n",
		static_cast<unsigned long long>(total.in_transition));
	std::printf(
		"copies through handed-out pointers: %llu without the lock (steady), %llu under it (switching)\n",
		static_cast<unsigned long long>(total.copies_unlocked),
		static_cast<unsigned long long>(total.copies_locked));
	std::printf(
		"unbind/bind cycles: %llu (%llu probes failing their allocation, %llu without files)\n",
		static_cast<unsigned long long>(total.unbind_bind),
		static_cast<unsigned long long>(total.probe_alloc_failures),
		static_cast<unsigned long long>(total.group_failures));
	std::printf("unload/load cycles: %llu (%llu loads with a failing allocation)\n",
		    static_cast<unsigned long long>(total.unload_load),
		    static_cast<unsigned long long>(total.load_alloc_failures));
	std::printf(
		"coprocessor: %llu service calls, %llu record switches, %llu failure budgets; %llu ms of "
		"virtual retry sleep\n",
		static_cast<unsigned long long>(host::coproc_calls()),
		static_cast<unsigned long long>(total.switches),
		static_cast<unsigned long long>(total.fail_budgets),
		static_cast<unsigned long long>(host::clock_ms()));
	std::printf("faults: %llu\n", static_cast<unsigned long long>(g_faults.load()));
	host::reset();
	return g_faults ? 1 : 0;
}
