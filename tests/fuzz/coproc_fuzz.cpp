// SPDX-License-Identifier: GPL-2.0
// Coprocessor answers. The input is a program: its first byte turns the log
// on (bit 0), then each step sets any bytes as a property's record (both
// roles' entries), makes the next calls of a property fail with any result,
// reads a file, calls the registration call-back or an operation (with null
// outputs too), or unbinds or binds a battery. Missing bytes read as zero.
//
// After every step, for both batteries: each property that the step fetched
// for its battery is committed exactly when the service answered and the
// role's entry is valid, as that entry's value, and nothing else in either
// cache changes (so a role's cache holds only what was offered for that
// role); uid_len stays within 20, the serial number and battery type stay
// terminated. A read fetches its property every time (the battery type only
// without a cached serial number), an operation only while its value is not
// ready, the verdict and RES_CT always, writes never. A page is the cached
// value in its file's format, or the failure text, as long as the read says.
// Handed-out pointers point into the battery's own cache; a failed
// operation hands out nothing.
#include "fuzz_support.h"

namespace {

using battct_fuzz::input;

constexpr unsigned kProps = 7;
enum prop : unsigned { kIcType, kSn, kUid, kActSign, kMark, kAuth, kLock, kNone = kProps };
constexpr unsigned kAttempts = 5;

enum tolvane_glink_oem_property_id prop_id(unsigned p)
{
	return host::coproc_properties()[p];
}

// The properties that one step fetched, and which of them a reader accepted.
struct fetches {
	bool fetched[kProps] = {};
	bool ok[kProps] = {};
};

// What the coprocessor has been told: the records, and each property's
// failures still to come.
class coproc_model {
public:
	std::vector<uint8_t> record[kProps];
	unsigned budget[kProps] = {};

	coproc_model()
	{
		for (unsigned p = 0; p < kProps; p++)
			record[p].assign(host::coproc_record_size(prop_id(p)), 0);
	}

	template <class Entry> Entry entry(unsigned p, int role) const
	{
		Entry e;
		FUZZ_CHECK(record[p].size() == BATT_CT_ROLE_NUM * sizeof(e));
		std::memcpy(&e, record[p].data() + role * sizeof(e), sizeof(e));
		return e;
	}

	// Whether a reader accepts the role's entry once the service answers.
	bool valid(unsigned p, int role) const
	{
		int32_t status;
		std::memcpy(&status,
			    record[p].data() + role * (record[p].size() / BATT_CT_ROLE_NUM),
			    sizeof(status));
		return !status &&
		       (p != kUid || entry<batt_ct_uid>(kUid, role).uid_len <= SH_UID_LEN);
	}

	// Before a step: the calls so far.
	void start()
	{
		for (unsigned p = 0; p < kProps; p++)
			calls_before[p] = host::coproc_calls(prop_id(p));
	}

	// After a step for the battery of that role. An entry point fetches a
	// property at most once: with b failures to come, that is min(b, 5)
	// failed calls and, for b below 5, one that answers.
	fetches observe(int role)
	{
		fetches f;
		for (unsigned p = 0; p < kProps; p++) {
			const uint64_t calls = host::coproc_calls(prop_id(p)) - calls_before[p];
			if (!calls)
				continue;
			const bool answered = budget[p] < kAttempts;
			FUZZ_CHECK(calls == (answered ? budget[p] + 1 : kAttempts));
			budget[p] -= std::min(budget[p], kAttempts);
			f.fetched[p] = true;
			f.ok[p] = answered && valid(p, role);
		}
		return f;
	}

private:
	uint64_t calls_before[kProps] = {};
};

// The step fetched exactly the properties of must (kNone stands for none).
void check_fetched(const fetches &f, std::initializer_list<unsigned> must)
{
	for (unsigned p = 0; p < kProps; p++)
		FUZZ_CHECK(f.fetched[p] == (std::find(must.begin(), must.end(), p) != must.end()));
}

// The cache after a reader of p accepted the role's entry.
void commit(struct sh_battct_mem &m, const coproc_model &model, unsigned p, int role)
{
	switch (p) {
	case kIcType:
		m.ic_type =
			static_cast<enum batt_ic_type>(model.entry<batt_ct_ic_type>(p, role).type);
		m.ic_type_ready = true;
		break;
	case kSn: {
		const std::string text =
			battct_fuzz::sn_unpack(model.entry<batt_ct_sn>(p, role).sn);
		std::memcpy(m.sn, text.data(), SH_SN_ASC_LEN);
		m.sn[SH_SN_ASC_LEN] = '\0';
		m.sn_ready = true;
		break;
	}
	case kUid: {
		const batt_ct_uid e = model.entry<batt_ct_uid>(p, role);
		m.uid_len = e.uid_len;
		std::memcpy(m.uid, e.uid, e.uid_len);
		m.uid_ready = true;
		break;
	}
	case kActSign:
		std::memcpy(m.act_sign, model.entry<batt_ct_act_sign>(p, role).act_sign,
			    sizeof(m.act_sign));
		m.act_sig_ready = true;
		break;
	case kMark:
		m.source = static_cast<enum batt_source>(
			model.entry<batt_ct_original_mark>(p, role).original_mark);
		m.source_ready = true;
		break;
	case kAuth:
		m.sha256_pass = model.entry<batt_ct_auth>(p, role).auth != 0;
		break;
	default:
		break;
	}
}

void derive_batt_type(struct sh_battct_mem &m)
{
	m.batt_type[0] = m.sn[5];
	m.batt_type[1] = m.sn[4];
	m.batt_type[2] = '\0';
	m.batt_type_ready = true;
}

std::string hex_upper(const uint8_t *bytes, std::size_t count)
{
	std::string text;
	for (std::size_t i = 0; i < count; i++) {
		text += "0123456789ABCDEF"[bytes[i] >> 4];
		text += "0123456789ABCDEF"[bytes[i] & 0xf];
	}
	return text;
}

std::string cstr(const uint8_t *text)
{
	return reinterpret_cast<const char *>(text);
}

struct file_row {
	const char *name;
	unsigned prop;
	const char *failure;
};

// Table order; the battery type's property is fetched only without a cached serial number.
const file_row kFiles[] = {
	{"ic_type", kIcType, "get ic type fail\n"},
	{"uid", kUid, "get uid fail\n"},
	{"batt_type", kSn, "get batt type fail\n"},
	{"sn", kSn, "get sn fail\n"},
	{"auth", kAuth, "get auth fail\n"},
	{"actsig", kActSign, "get act signature fail\n"},
	{"org_spar", kMark, "get source fail\n"},
	{"actsig_lock", kLock, "get act lock fail\n"},
};

// The page of a file whose value is in m (the lock: lock).
std::string page_of(unsigned file, const struct sh_battct_mem &m, int32_t lock)
{
	switch (file) {
	case 0:
		return "ic type : " + std::to_string(m.ic_type) + "\n";
	case 1:
		return "uid:" + hex_upper(m.uid, m.uid_len) + "\n";
	case 2:
		return "batt type : " + cstr(m.batt_type) + "\n";
	case 3:
		return "sn : " + cstr(m.sn) + "\n";
	case 4:
		return std::string("auth : ") + (m.sha256_pass ? "1" : "0") + "\n";
	case 5:
		return "act_sign:" + hex_upper(m.act_sign, sizeof(m.act_sign)) + "\n";
	case 6:
		return "source : " + std::to_string(m.source) + "\n";
	default:
		return "act sign lock : " + std::to_string(lock) + "\n";
	}
}

class program {
public:
	explicit program(uint32_t log_level) : board_(log_level) {}

	void step(input &in)
	{
		enum { kSet, kFail, kRead, kRegister, kOperation, kRebind, kKinds };
		const unsigned kind = in.byte() % kKinds;
		const int role = kind >= kRead ? in.byte() & 1 : 0;
		struct sh_battct_dev *di = board_.record(role);
		struct sh_battct_mem before[BATT_CT_ROLE_NUM];
		for (int r = 0; r < BATT_CT_ROLE_NUM; r++)
			if (board_.record(r))
				before[r] = board_.record(r)->mem;
		struct sh_battct_mem want = di ? di->mem : sh_battct_mem{};
		model_.start();

		switch (kind) {
		case kSet: {
			const unsigned p = in.byte() % kProps;
			in.bytes(model_.record[p].data(), model_.record[p].size());
			host::coproc_set_record(prop_id(p), model_.record[p]);
			break;
		}
		case kFail: {
			const unsigned p = in.byte() % kProps;
			const unsigned count = in.byte() % 8;
			int32_t ret = static_cast<int32_t>(in.u32());
			if (!ret) // 0 would be an answer with nothing written
				ret = BATTCT_GLINK_DEFAULT_FAILURE;
			host::coproc_fail(prop_id(p), count, ret);
			model_.budget[p] = count;
			break;
		}
		case kRead:
			read(role, in.byte() % 8, want);
			break;
		case kRegister:
			registration(role, (in.byte() & 7) == 0, want);
			break;
		case kOperation:
			operation(role, in, want);
			break;
		case kRebind:
			if (di) {
				FUZZ_CHECK(host::unbind(board_.dev[role]) == 0);
			} else {
				FUZZ_CHECK(host::bind(board_.dev[role]) == 0);
				// A fresh record: zero-filled.
				FUZZ_CHECK(battct_fuzz::same_cache(board_.record(role)->mem,
								   sh_battct_mem{}));
			}
			check_fetched(model_.observe(role), {});
			break;
		}
		if (kind < kRead)
			check_fetched(model_.observe(role), {});

		for (int r = 0; r < BATT_CT_ROLE_NUM; r++) {
			const struct sh_battct_dev *now = board_.record(r);
			if (!now || (kind == kRebind && r == role))
				continue;
			const struct sh_battct_mem &m = now->mem;
			FUZZ_CHECK(m.uid_len <= SH_UID_LEN);
			FUZZ_CHECK(m.sn[SH_SN_ASC_LEN] == '\0' &&
				   m.batt_type[SH_BATT_TYPE_LEN] == '\0');
			FUZZ_CHECK(battct_fuzz::same_cache(m, kind >= kRead && r == role
								      ? want
								      : before[r]));
		}
		host::log_take();
	}

private:
	// A fetch of prop for the step's battery, committed to want if accepted.
	bool fetched_ok(const fetches &f, unsigned p, int role, struct sh_battct_mem &want)
	{
		if (f.ok[p])
			commit(want, model_, p, role);
		return f.ok[p];
	}

	void read(int role, unsigned file, struct sh_battct_mem &want)
	{
		const file_row &row = kFiles[file];
		const bool bound = board_.record(role) != nullptr;
		std::string page;
		const ssize_t ret = host::sysfs_read(board_.dev[role], row.name, &page);
		const fetches f = model_.observe(role);
		if (!bound) {
			FUZZ_CHECK(ret == -2);
			check_fetched(f, {});
			return;
		}

		const bool cached_sn = file == 2 && want.sn_ready;
		check_fetched(f, {cached_sn ? kNone : row.prop});
		bool ok = fetched_ok(f, row.prop, role, want) || cached_sn;
		if (file == 2 && ok)
			derive_batt_type(want);
		const int32_t lock = ok && row.prop == kLock
					     ? model_.entry<batt_ct_actsign_lock>(kLock, role).lock
					     : 0;
		const std::string expected = ok ? page_of(file, want, lock) : row.failure;
		FUZZ_CHECK(ret == static_cast<ssize_t>(expected.size()) && page == expected);
	}

	void registration(int role, bool null_table, struct sh_battct_mem &want)
	{
		struct platform_device *pdev = board_.dev[role];
		const bool bound = board_.record(role) != nullptr;
		if (null_table) {
			FUZZ_CHECK(sh_battct_ct_ops_register(pdev, nullptr) == -BATTCT_ENXIO);
			check_fetched(model_.observe(role), {});
			return;
		}
		const std::optional<host::register_result> r = host::checker_register(pdev);
		const fetches f = model_.observe(role);
		if (!bound) {
			// Remove withdrew the list node.
			FUZZ_CHECK(!r);
			check_fetched(f, {});
			return;
		}
		FUZZ_CHECK(r.has_value());
		// The lock is only reported, the IC type read afresh, both every time.
		check_fetched(f, {kLock, kIcType});
		const bool matched =
			fetched_ok(f, kIcType, role, want) &&
			(want.ic_type == SINO_SH366003_TYPE || want.ic_type == SINO_DJY_TYPE);
		if (matched)
			want.cet_rdy = CERT_READY;
		FUZZ_CHECK(r->ret == (matched ? 0 : -BATTCT_ENXIO));
		FUZZ_CHECK(r->slots == (matched ? 9 : 0));
	}

	// A value served from the cache while ready, else fetched through p.
	bool served(const fetches &f, unsigned p, bool ready, int role, struct sh_battct_mem &want)
	{
		check_fetched(f, {ready ? kNone : p});
		return ready || fetched_ok(f, p, role, want);
	}

	void operation(int role, input &in, struct sh_battct_mem &want)
	{
		enum {
			kGetIcType,
			kGetUid,
			kGetBattType,
			kGetBattSn,
			kPrepare,
			kCertification,
			kSetActSignature,
			kSetSafeInfo,
			kGetSafeInfo,
			kOps
		};
		const unsigned op = in.byte() % kOps;
		// Around the valid values of res_type and batt_safe_info_t.
		const int32_t arg = static_cast<int32_t>(in.byte() % 6) - 1;
		const bool nulls = (in.byte() & 7) == 0;
		struct platform_device *pdev = board_.dev[role];
		struct sh_battct_dev *di = board_.record(role);

		static uint8_t untouched_byte;
		const uint8_t *const untouched = &untouched_byte;
		const uint8_t *ptr = untouched;
		uint32_t len = 0xdeadbeef;
		struct batt_res res = {const_cast<uint8_t *>(untouched), 0xdeadbeef, 0};
		enum key_cr verdict = KEY_NOT_READ;
		int32_t value = 0x5a5a5a5a;
		int ret = 0;

		switch (op) {
		case kGetIcType:
			ret = sh_battct_get_ic_type(pdev);
			break;
		case kGetUid:
			ret = sh_battct_get_uid(pdev, nulls ? nullptr : &ptr, &len);
			break;
		case kGetBattType:
			ret = sh_battct_get_batt_type(pdev, &ptr, nulls ? nullptr : &len);
			break;
		case kGetBattSn:
			ret = sh_battct_get_batt_sn(pdev, &res, nulls ? nullptr : &ptr, &len);
			break;
		case kPrepare:
			ret = sh_battct_prepare(pdev, static_cast<enum res_type>(arg),
						nulls ? nullptr : &res);
			break;
		case kCertification:
			ret = sh_battct_certification(pdev, &res, nulls ? nullptr : &verdict);
			break;
		case kSetActSignature:
			ret = sh_battct_set_act_signature(pdev, static_cast<enum res_type>(arg),
							  nulls ? nullptr : &res);
			break;
		case kSetSafeInfo:
			ret = sh_battct_set_batt_safe_info(pdev,
							   static_cast<enum batt_safe_info_t>(arg),
							   nulls ? nullptr : &value);
			break;
		case kGetSafeInfo:
			ret = sh_battct_get_batt_safe_info(pdev,
							   static_cast<enum batt_safe_info_t>(arg),
							   nulls ? nullptr : &value);
			break;
		}
		const fetches f = model_.observe(role);

		// Without a record, or with a null output, nothing is fetched or handed out.
		const bool pointers = op != kGetIcType && op != kSetActSignature;
		if (!di || (nulls && pointers)) {
			check_fetched(f, {});
			FUZZ_CHECK(ptr == untouched && len == 0xdeadbeef && res.data == untouched &&
				   res.len == 0xdeadbeef && verdict == KEY_NOT_READ);
			FUZZ_CHECK(value == 0x5a5a5a5a);
			if (op == kGetIcType)
				FUZZ_CHECK(ret == LOCAL_IC_TYPE);
			else if (op == kSetActSignature)
				FUZZ_CHECK(ret == 0);
			else
				FUZZ_CHECK(nulls ? ret == -BATTCT_EINVAL : ret < 0);
			return;
		}

		const struct sh_battct_mem &mem = di->mem; // where handed-out pointers must point
		bool ok = true;
		switch (op) {
		case kGetIcType:
			ok = served(f, kIcType, want.ic_type_ready, role, want);
			FUZZ_CHECK(ret == (ok ? want.ic_type : LOCAL_IC_TYPE));
			return;
		case kGetUid:
			ok = served(f, kUid, want.uid_ready, role, want);
			if (ok)
				FUZZ_CHECK(ret == 0 && ptr == mem.uid && len == want.uid_len);
			break;
		case kGetBattType: {
			// Derived once from the serial number, fetched only when none is cached.
			const bool derive = !want.batt_type_ready;
			ok = served(f, kSn, want.batt_type_ready || want.sn_ready, role, want);
			if (ok && derive)
				derive_batt_type(want);
			if (ok)
				FUZZ_CHECK(ret == 0 && ptr == mem.batt_type &&
					   len == SH_BATT_TYPE_LEN);
			else
				FUZZ_CHECK(ret == -BATTCT_EPERM);
			break;
		}
		case kGetBattSn:
			ok = served(f, kSn, want.sn_ready, role, want);
			if (ok)
				FUZZ_CHECK(ret == 0 && ptr == mem.sn && len == SH_SN_ASC_LEN);
			break;
		case kPrepare:
			if (arg == RES_CT) {
				// Certification material: read afresh on every call.
				check_fetched(f, {kUid});
				ok = fetched_ok(f, kUid, role, want);
				if (ok)
					FUZZ_CHECK(ret == 0 && res.data == mem.uid &&
						   res.len == want.uid_len);
			} else if (arg == RES_ACT) {
				ok = served(f, kActSign, want.act_sig_ready, role, want);
				if (ok)
					FUZZ_CHECK(ret == 0 && res.data == mem.act_sign &&
						   res.len == SH_ACT_SIGN_LEN);
			} else {
				check_fetched(f, {});
				FUZZ_CHECK(ret == 0 && res.data == nullptr && res.len == 0);
			}
			break;
		case kCertification: {
			// The verdict is the coprocessor's, asked every time.
			check_fetched(f, {kAuth});
			const bool pass = fetched_ok(f, kAuth, role, want) && want.sha256_pass;
			FUZZ_CHECK(ret == (pass ? 0 : -BATTCT_EINVAL));
			FUZZ_CHECK(verdict == (pass ? KEY_PASS : KEY_FAIL_UNMATCH));
			return;
		}
		case kSetActSignature:
			check_fetched(f, {});
			FUZZ_CHECK(ret == 0);
			return;
		case kSetSafeInfo:
			check_fetched(f, {});
			if (arg == BATT_CERT_READY)
				want.sn_ready = false;
			FUZZ_CHECK(ret == (arg == BATT_CHARGE_CYCLES || arg == BATT_SPARE_PART ||
							   arg == BATT_CERT_READY
						   ? 0
						   : -BATTCT_EINVAL));
			return;
		case kGetSafeInfo:
			if (arg == BATT_SPARE_PART) {
				ok = served(f, kMark, want.source_ready, role, want);
				if (ok)
					FUZZ_CHECK(ret == 0 && value == want.source);
				break;
			}
			check_fetched(f, {});
			if (arg == BATT_CHARGE_CYCLES)
				FUZZ_CHECK(ret == 0 && value == -1);
			else if (arg == BATT_CERT_READY)
				FUZZ_CHECK(ret == 0 && value == want.cet_rdy);
			else
				FUZZ_CHECK(ret == -BATTCT_EINVAL && value == 0x5a5a5a5a);
			return;
		}
		if (!ok) {
			if (op != kGetBattType)
				FUZZ_CHECK(ret == -BATTCT_EINVAL);
			FUZZ_CHECK(ptr == untouched && len == 0xdeadbeef && res.data == untouched &&
				   res.len == 0xdeadbeef && value == 0x5a5a5a5a);
		}
	}

	battct_fuzz::board board_;
	coproc_model model_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	input in(data, size);
	const uint32_t log_level = in.byte() & 1 ? LOG_LEVEL_DEFAULT : 0;
	program prog(log_level);
	for (unsigned steps = 0; !in.empty() && steps < 256; steps++)
		prog.step(in);
	return 0;
}
