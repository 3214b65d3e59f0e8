// SPDX-License-Identifier: GPL-2.0
/*
 * SH366003 battery-authentication driver: the coprocessor property channel,
 * the property readers that fill the record's cache, and the packed
 * serial-number codec.
 *
 * A reader requests its property into a record of its own, with no lock
 * held, so concurrent reads overlap their coprocessor round trips. It takes
 * the record's lock only to commit the value and its ready flag.
 */
#include "sh366003_battct.h"

#define SH_GLINK_RETRY_DELAY_MS 500
#define SH_DUMP_LINE_LEN 512

int sh_battct_get_prop(enum tolvane_glink_oem_property_id id, void *buf, size_t size)
{
	int ret = 0;

	/* Cleared once: a failed attempt may leave a partial answer behind. */
	__builtin_memset(buf, 0, size);
	for (int attempt = 0; attempt < SH_BATTCT_GLINK_ATTEMPTS; attempt++) {
		ret = tolvane_oem_glink_oem_get_prop(id, buf, size);
		if (!ret)
			return 0;
		battct_os_msleep(SH_GLINK_RETRY_DELAY_MS);
	}
	return ret;
}

void sh_battct_dump_bin(const char *label, const uint8_t *bin, uint32_t count)
{
	/* The line is built in steps: nothing is formatted while it would be dropped. */
	if (!(g_sh_log_tag.level & LOG_LEVEL_INFO))
		return;

	char line[SH_DUMP_LINE_LEN] = {};
	int len = sprintf_s(line, sizeof(line), SH_DUMP_HEAD, label, count);

	if (len < 0)
		return;
	for (uint32_t i = 0; i < count; i++) {
		int n = sprintf_s(line + len, sizeof(line) - len, SH_DUMP_BYTE, bin[i]);

		if (n < 0)
			return;
		len += n;
	}
	sh_log_info(DUMP, "%s\n", line);
}

/* ---- serial-number codec -------------------------------------------------- */

static bool sh_sn_is_nibble(unsigned int pos)
{
	return SH_SN_NIBBLE_MASK & (1U << pos);
}

/* Any byte packs: below 'A' it counts from '0', from 'A' up from 'A' - 10. */
static uint8_t sh_sn_pack_digit(uint8_t ch)
{
	return (ch < 0x41 ? ch - 0x30 : ch - 0x37) & 0x0F;
}

static uint8_t sh_sn_unpack_digit(uint8_t val)
{
	return val < 10 ? '0' + val : 'A' + val - 10;
}

/*
 * Room for the field at position pos: an 8-bit character that starts in the
 * middle of a byte also needs the byte after it.
 */
static bool sh_sn_fits(unsigned int pos, uint32_t bit_cur, uint32_t bin_idx, uint32_t bin_len)
{
	bool straddles = !sh_sn_is_nibble(pos) && (bit_cur & 4);

	return bin_idx < bin_len && (!straddles || bin_idx + 1 < bin_len);
}

int sh_battct_sn_asc2bin(const uint8_t *asc, uint8_t *bin, uint32_t bin_len)
{
	uint32_t bit_cur = 0;
	uint32_t bin_idx = 0;

	for (unsigned int pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		uint8_t ch = asc[pos];
		bool mid_byte = bit_cur & 4;

		if (!sh_sn_fits(pos, bit_cur, bin_idx, bin_len)) {
			sh_log_err(SN_BIN_LEN_TOO_SHORT, "%s sn bin len too short len=%u/%u\n",
				   "sh_battct_sn_asc2bin", bin_len, bin_idx);
			return -BATTCT_EPERM;
		}

		if (sh_sn_is_nibble(pos)) {
			uint8_t digit = sh_sn_pack_digit(ch);

			sh_log_info(CHAR_HEX, "%s char=%c hex=0x%x bit_cur=%d, bin_idx=%d\n",
				    "sh_battct_sn_asc2bin", ch, digit, static_cast<int>(bit_cur),
				    static_cast<int>(bin_idx));
			if (mid_byte)
				bin[bin_idx++] |= digit;
			else
				bin[bin_idx] = digit << 4;
			bit_cur += 4;
		} else {
			sh_log_info(CHAR, "%s char=%c bit_cur=%d, bin_idx=%d\n",
				    "sh_battct_sn_asc2bin", ch, static_cast<int>(bit_cur),
				    static_cast<int>(bin_idx));
			if (mid_byte) {
				bin[bin_idx++] |= ch >> 4;
				bin[bin_idx] = (ch & 0x0F) << 4;
			} else {
				bin[bin_idx++] = ch;
			}
			bit_cur += 8;
		}
		sh_battct_dump_bin("w_sn_bin", bin, bin_len);
	}
	return 0;
}

int sh_battct_sn_bin2asc(const uint8_t *bin, uint32_t bin_len, uint8_t *asc)
{
	uint32_t bit_cur = 0;
	uint32_t bin_idx = 0;

	for (unsigned int pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		bool mid_byte = bit_cur & 4;
		uint8_t b;

		if (!sh_sn_fits(pos, bit_cur, bin_idx, bin_len)) {
			sh_log_err(SN_BIN_LEN_TOO_SHORT, "%s sn bin len too short len=%u/%u\n",
				   "sh_battct_sn_bin2asc", bin_len, bin_idx);
			return -BATTCT_EPERM;
		}
		b = bin[bin_idx];

		if (sh_sn_is_nibble(pos)) {
			if (mid_byte)
				bin_idx++;
			asc[pos] = sh_sn_unpack_digit(mid_byte ? b & 0x0F : b >> 4);
			bit_cur += 4;
		} else {
			asc[pos] = mid_byte ? ((b & 0x0F) << 4) | (bin[bin_idx + 1] >> 4) : b;
			bin_idx++;
			bit_cur += 8;
		}
	}

	if (bin_idx != bin_len) {
		sh_log_err(SN_BIN_LEN_TOO_LONG, "%s sn bin len too long len=%u/%u\n",
			   "sh_battct_sn_bin2asc", bin_len, bin_idx);
		return -BATTCT_EPERM;
	}
	asc[SH_SN_ASC_LEN] = '\0';
	return 0;
}

/* ---- property readers ------------------------------------------------------- */

/*
 * The checker copies the cached bytes that the operations hand out without
 * the record's lock. A read commits a byte string only when the fresh value
 * differs, so while the battery answers the same nothing is written behind
 * a pointer that the checker holds.
 */
static bool sh_battct_bytes_differ(const uint8_t *cached, const uint8_t *fresh, size_t len)
{
	return __builtin_memcmp(cached, fresh, len) != 0;
}

/* The line a reader logs once its request has failed five times. */
enum class sh_glink_fail_line {
	read_glink, /* READ_GLINK_FAIL */
	glink,      /* GLINK_FAIL */
	glink_ret,  /* GLINK_FAIL_RET, with the last result */
};

struct sh_battct_prop {
	enum tolvane_glink_oem_property_id id;
	const char *reader;
	sh_glink_fail_line fail_line;
};

/*
 * What every reader does first: request the property with retries into the
 * reader's own record, then take the entry of the device's role and check
 * its status. Returns the entry, or null once the failure has been logged.
 */
template <typename Entry>
[[nodiscard]] static const Entry *sh_battct_fetch(struct sh_battct_dev *di,
						  const struct sh_battct_prop &prop,
						  Entry (&data)[BATT_CT_ROLE_NUM])
	SH_EXCLUDES(di->lock)
{
	int ret = sh_battct_get_prop(prop.id, data, sizeof(data));

	if (ret) {
		switch (prop.fail_line) {
		case sh_glink_fail_line::read_glink:
			sh_log_err(READ_GLINK_FAIL, "%s read glink fail role=%d\n", prop.reader,
				   di->role);
			break;
		case sh_glink_fail_line::glink:
			sh_log_err(GLINK_FAIL, "%s glink fail role=%d\n", prop.reader, di->role);
			break;
		case sh_glink_fail_line::glink_ret:
			sh_log_err(GLINK_FAIL_RET, "%s glink fail ret=%d role=%d\n", prop.reader,
				   ret, di->role);
			break;
		}
		return nullptr;
	}

	/* Probe admits roles 0 and 1 only; the other role's entry is never looked at. */
	const Entry *entry = &data[di->role];

	if (entry->status) {
		sh_log_err(STATUS_FAIL, "%s status fail ret=%d role=%d\n", prop.reader,
			   entry->status, di->role);
		return nullptr;
	}
	return entry;
}

int sh_battct_read_actsign_lock(struct sh_battct_dev *di, int32_t *lock)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_ACT_LOCK,
						       "sh_battct_read_actsign_lock",
						       sh_glink_fail_line::read_glink};
	struct batt_ct_actsign_lock_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;
	*lock = entry->lock;
	sh_log_info(LOCK, "%s lock=%d/%d role=%d\n", prop.reader, *lock, *lock, di->role);
	return 0;
}

int sh_battct_read_ic_type(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_IC_TYPE,
						       "sh_battct_read_ic_type",
						       sh_glink_fail_line::read_glink};
	struct batt_ct_ic_type_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_guard guard(di->lock);
	di->mem.ic_type = static_cast<enum batt_ic_type>(entry->type);
	di->mem.ic_type_ready = true;
	sh_log_info(TYPE_IC_TYPE, "%s type=%d ic_type=%d role=%d\n", prop.reader, entry->type,
		    di->mem.ic_type, di->role);
	return 0;
}

int sh_battct_read_uid(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_UID, "sh_battct_read_uid",
						       sh_glink_fail_line::read_glink};
	struct batt_ct_uid_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_guard guard(di->lock);
	/*
	 * A refused copy clears its destination: check the length first so that
	 * an oversized answer leaves the cached unique id whole.
	 */
	if (entry->uid_len > sizeof(di->mem.uid)) {
		sh_log_err(MEMCPY_FAIL, "%s memcpy fail role=%d\n", prop.reader, di->role);
		return -BATTCT_EINVAL;
	}
	if (entry->uid_len != di->mem.uid_len ||
	    sh_battct_bytes_differ(di->mem.uid, entry->uid, entry->uid_len)) {
		if (memcpy_s(di->mem.uid, sizeof(di->mem.uid), entry->uid, entry->uid_len)) {
			sh_log_err(MEMCPY_FAIL, "%s memcpy fail role=%d\n", prop.reader, di->role);
			return -BATTCT_EINVAL;
		}
		di->mem.uid_len = entry->uid_len;
	}
	di->mem.uid_ready = true;
	sh_log_info(SUCC, "%s succ role=%d\n", prop.reader, di->role);
	sh_battct_dump_bin("uid_bin", di->mem.uid, di->mem.uid_len);
	return 0;
}

int sh_battct_read_sn(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_SN, "sh_battct_read_sn",
						       sh_glink_fail_line::glink_ret};
	struct batt_ct_sn_resp resp;
	uint8_t sn[SH_SN_ASC_LEN + 1] = {};
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_dump_bin("sn_bin", entry->sn, SH_SN_BIN_LEN);
	/* Unpacked aside, so that a failure leaves the cached text as it was. */
	if (sh_battct_sn_bin2asc(entry->sn, SH_SN_BIN_LEN, sn)) {
		sh_log_err(SN_BIN2ASC_FAIL, "%s sn bin2asc fail %s role=%d\n", prop.reader,
			   sh_battct_text(sn), di->role);
		return -BATTCT_EPERM;
	}

	sh_battct_guard guard(di->lock);
	if (sh_battct_bytes_differ(di->mem.sn, sn, sizeof(sn)))
		__builtin_memcpy(di->mem.sn, sn, sizeof(sn));
	di->mem.sn_ready = true;
	return 0;
}

int sh_battct_read_auth(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_AUTH, "sh_battct_read_auth",
						       sh_glink_fail_line::read_glink};
	struct batt_ct_auth_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_guard guard(di->lock);
	di->mem.sha256_pass = entry->auth != 0;
	sh_log_info(AUTH_SHA_PASS, "%s auth=%d sha_pass=%d role=%d\n", prop.reader, entry->auth,
		    di->mem.sha256_pass ? 1 : 0, di->role);
	return 0;
}

int sh_battct_read_act_sign(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_ACT_SIGN,
						       "sh_battct_read_act_sign",
						       sh_glink_fail_line::read_glink};
	struct batt_ct_act_sign_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_guard guard(di->lock);
	if (sh_battct_bytes_differ(di->mem.act_sign, entry->act_sign, sizeof(entry->act_sign)) &&
	    memcpy_s(di->mem.act_sign, sizeof(di->mem.act_sign), entry->act_sign,
		     sizeof(entry->act_sign))) {
		sh_log_err(MEMCPY_FAIL, "%s memcpy fail role=%d\n", prop.reader, di->role);
		return -BATTCT_EINVAL;
	}
	di->mem.act_sig_ready = true;
	sh_log_info(SUCC, "%s succ role=%d\n", prop.reader, di->role);
	sh_battct_dump_bin("ract_sign", di->mem.act_sign, sizeof(di->mem.act_sign));
	return 0;
}

int sh_battct_read_source(struct sh_battct_dev *di)
{
	static constexpr struct sh_battct_prop prop = {BATTERY_OEM_CT_ORIGINAL_MARK,
						       "sh_battct_read_source",
						       sh_glink_fail_line::glink};
	struct batt_ct_original_mark_resp resp;
	const auto *entry = sh_battct_fetch(di, prop, resp.data);

	if (!entry)
		return -BATTCT_EINVAL;

	sh_battct_guard guard(di->lock);
	sh_log_info(ORIGINAL_MARK, "%s original_mark=%d role=%d\n", prop.reader,
		    entry->original_mark, di->role);
	/* Stored as received: the checker judges values outside batt_source. */
	di->mem.source = static_cast<enum batt_source>(entry->original_mark);
	di->mem.source_ready = true;
	return 0;
}

static bool sh_battct_sn_cached(struct sh_battct_dev *di) SH_EXCLUDES(di->lock)
{
	sh_battct_guard guard(di->lock);

	return di->mem.sn_ready;
}

int sh_battct_read_batt_type(struct sh_battct_dev *di)
{
	if (!sh_battct_sn_cached(di)) {
		int ret = sh_battct_read_sn(di);

		if (ret) {
			sh_log_err(READ_SN_FAIL, "%s read sn fail role=%d\n",
				   "sh_battct_read_batt_type", di->role);
			return ret;
		}
	}

	sh_battct_guard guard(di->lock);
	/* The type is the sixth serial-number character, then the fifth. */
	const uint8_t type[SH_BATT_TYPE_LEN + 1] = {di->mem.sn[5], di->mem.sn[4], '\0'};

	if (sh_battct_bytes_differ(di->mem.batt_type, type, sizeof(type)))
		__builtin_memcpy(di->mem.batt_type, type, sizeof(type));
	di->mem.batt_type_ready = true;
	sh_log_info(BATT_TYPE, "%s batt_type=%s role=%d\n", "sh_battct_read_batt_type",
		    sh_battct_text(di->mem.batt_type), di->role);
	return 0;
}
