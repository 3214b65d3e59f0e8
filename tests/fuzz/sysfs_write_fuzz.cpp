// SPDX-License-Identifier: GPL-2.0
// Attribute writes: any bytes, up to a page, to one of the four writable
// files of either battery. Input: one byte that picks the file (bits 0-1:
// sn, actsig, org_spar, actsig_lock) and the battery (bit 2), then the text.
//
// A write returns its count, sends nothing to the coprocessor and changes
// no cached value of either battery but one: an accepted lock clears
// sn_ready. Its log lines are those of the path that its text takes, with
// numbers judged by kstrtoll's rules as written out below; the host's own
// kstrtoll is held to the same rules.
#include "fuzz_support.h"

namespace {

using battct_fuzz::logged;
using host::log_record;

struct parsed {
	int err;
	long long value;
};

// kstrtoll(s, 10): one sign at most ('+' or '-'), decimal digits, at most
// one newline behind them and nothing else (-22). Digits beyond 64 bits give
// -34 whatever follows them; so does a value outside long long.
parsed reference_kstrtoll(const char *s)
{
	const bool negative = *s == '-';
	if (*s == '-' || *s == '+')
		s++;
	const char *digits = s;
	while (*s >= '0' && *s <= '9')
		s++;
	if (s == digits)
		return {-22, 0};
	std::string magnitude(digits, s);
	magnitude.erase(0, std::min(magnitude.find_first_not_of('0'), magnitude.size()));
	const std::string max = "18446744073709551615";
	if (magnitude.size() > max.size() || (magnitude.size() == max.size() && magnitude > max))
		return {-34, 0};
	if (*s == '\n')
		s++;
	if (*s)
		return {-22, 0};
	unsigned long long m = 0;
	for (char c : magnitude)
		m = m * 10 + static_cast<unsigned>(c - '0');
	constexpr unsigned long long kMinMagnitude = 1ULL << 63;
	if (negative) {
		if (m > kMinMagnitude)
			return {-34, 0};
		return {0, m == kMinMagnitude ? INT64_MIN : -static_cast<long long>(m)};
	}
	if (m > static_cast<unsigned long long>(INT64_MAX))
		return {-34, 0};
	return {0, static_cast<long long>(m)};
}

enum file { kSn, kActSig, kOrgSpar, kActSigLock };
const char *const kFileNames[] = {"sn", "actsig", "org_spar", "actsig_lock"};

// A cache with every value ready, different for each role.
void fill_cache(struct sh_battct_dev *di)
{
	struct sh_battct_mem &m = di->mem;
	const int role = di->role;
	m.ic_type = role ? SINO_DJY_TYPE : SINO_SH366003_TYPE;
	m.ic_type_ready = true;
	std::memcpy(m.sn, role ? "SAMPLE123AX4B5C6" : "0123456789ABCDEF", sizeof(m.sn));
	m.sn_ready = true;
	m.batt_type[0] = m.sn[5];
	m.batt_type[1] = m.sn[4];
	m.batt_type[2] = '\0';
	m.batt_type_ready = true;
	m.uid_len = 3 + role;
	for (uint32_t i = 0; i < m.uid_len; i++)
		m.uid[i] = static_cast<uint8_t>(0xa0 + i + role);
	m.uid_ready = true;
	m.source = role ? BATTERY_SPARE_PART : BATTERY_ORIGINAL;
	m.source_ready = true;
	m.cet_rdy = CERT_READY;
	for (std::size_t i = 0; i < sizeof(m.act_sign); i++)
		m.act_sign[i] = static_cast<uint8_t>(i ^ (role ? 0xff : 0));
	m.act_sig_ready = true;
	m.sha256_pass = true;
}

// The lines of a write of bytes (count = its size) to a file of the battery
// of that role; text is what the handler prints with %s, up to the first
// zero byte. *locks tells whether the write locks (and clears sn_ready).
std::vector<log_record> expected_lines(enum file f, int role, const std::string &bytes,
				       const std::string &text, bool *locks)
{
	const std::string r = " role=" + std::to_string(role) + "\n";
	const std::string count = std::to_string(bytes.size());
	const parsed number = reference_kstrtoll(text.c_str());
	const auto info = [](const std::string &t) { return logged(false, t); };
	const auto err = [](const std::string &t) { return logged(true, t); };
	std::vector<log_record> lines;
	*locks = false;

	switch (f) {
	case kSn: {
		const std::string step = "sh_battct_sysfs_set_batt_sn";
		lines.push_back(info("sh_battct_sysfs_store set SH_SYSFS_BATT_SN" + r));
		lines.push_back(info(step + " sn=" + text + " len=" + count + r));
		if (bytes.size() < SH_SN_ASC_LEN) {
			lines.push_back(err(step + " len " + count + "/16" + r));
			break;
		}
		const auto *asc = reinterpret_cast<const uint8_t *>(bytes.data());
		for (const log_record &line : battct_fuzz::sn_pack_trace(asc))
			lines.push_back(line);
		lines.push_back(
			info(battct_fuzz::dump_text("w_sn_bin", battct_fuzz::sn_pack(asc).data(),
						    SH_SN_BIN_LEN)));
		lines.push_back(info("sh_battct_write_sn operation banned in user mode" + r));
		break;
	}
	case kActSig: {
		const std::string step = "sh_battct_sysfs_set_act_sign";
		lines.push_back(info("sh_battct_sysfs_store set ACT_SIG" + r));
		if (bytes.size() > 3) {
			lines.push_back(info(step + " act " + text + r));
			if (bytes.size() > SH_ACT_SIGN_LEN)
				lines.push_back(err(step + " act memcpy fail" + r));
		} else if (number.err || number.value < 0 || number.value > 64) {
			lines.push_back(err(step + " val is not valid role=" +
					    std::to_string(role) + " buf=" + text + "\n"));
			break;
		} else {
			lines.push_back(info(step + " val is " + std::to_string(number.value) + r));
		}
		lines.push_back(
			info("sh_battct_set_act_signature operation banned in user mode\n"));
		break;
	}
	case kOrgSpar:
	case kActSigLock: {
		const bool lock = f == kActSigLock;
		const std::string step =
			lock ? "sh_battct_sysfs_set_act_lock" : "sh_battct_sysfs_set_source";
		lines.push_back(info(lock ? "sh_battct_sysfs_store set SH_SYSFS_ACT_LOCK" + r
					  : "sh_battct_sysfs_store set SYSFS_SPAR_CK" + r));
		if (number.err || number.value < 0 || number.value > 1) {
			lines.push_back(err(step + " val is not valid role=" +
					    std::to_string(role) + " val=" + text + "\n"));
			break;
		}
		lines.push_back(info(step + " val is " + std::to_string(number.value) + r));
		if (lock && number.value == 1) {
			*locks = true;
			lines.push_back(
				info("sh_battct_set_cert_ready operation banned in user mode" + r));
			lines.push_back(info(
				"sh_battct_set_batt_as_org operation banned in user mode" + r));
		} else if (lock) {
			lines.push_back(err(step + " can not unlock" + r));
		} else if (number.value == 1) {
			lines.push_back(info(
				"sh_battct_write_source operation banned in user mode source=1" +
				r));
		} else {
			lines.push_back(info(
				"sh_battct_set_batt_as_org operation banned in user mode" + r));
		}
		break;
	}
	}
	return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	battct_fuzz::input in(data, size);
	const uint8_t pick = in.byte();
	const auto f = static_cast<enum file>(pick & 3);
	const int role = pick >> 2 & 1;
	std::string bytes = in.rest();
	bytes.resize(std::min<std::size_t>(bytes.size(), BATTCT_OS_PAGE_SIZE));
	const std::string text = bytes.c_str();

	// The host's kstrtoll is the kernel's, which the driver's checks rely on.
	const parsed want = reference_kstrtoll(text.c_str());
	long long value = 0;
	const int err = battct_os_kstrtoll(text.c_str(), 10, &value);
	FUZZ_CHECK(err == want.err && (err || value == want.value));

	battct_fuzz::board board(LOG_LEVEL_DEFAULT);
	struct sh_battct_mem before[BATT_CT_ROLE_NUM];
	for (int r = 0; r < BATT_CT_ROLE_NUM; r++) {
		fill_cache(board.record(r));
		before[r] = board.record(r)->mem;
	}

	const ssize_t ret = host::sysfs_write(board.dev[role], kFileNames[f], bytes);
	FUZZ_CHECK(ret == static_cast<ssize_t>(bytes.size()));
	FUZZ_CHECK(host::coproc_calls() == 0);

	bool locks = false;
	std::vector<log_record> lines;
	if (!bytes.empty())
		lines = expected_lines(f, role, bytes, text, &locks);
	battct_fuzz::check_lines(host::log_take(), lines);

	if (locks)
		before[role].sn_ready = false;
	for (int r = 0; r < BATT_CT_ROLE_NUM; r++)
		FUZZ_CHECK(battct_fuzz::same_cache(board.record(r)->mem, before[r]));
	return 0;
}
