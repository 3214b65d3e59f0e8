// SPDX-License-Identifier: GPL-2.0
/*
 * SH366003 battery-authentication driver: the diagnostic attribute files.
 *
 * All eight files share one read handler and the four writable ones one
 * write handler; each finds its file by looking the attribute's name up in
 * the table. Reads fetch afresh from the coprocessor. Writes never reach
 * it: they are validated, logged and refused.
 */
#include "sh366003_battct.h"

#define SH_SYSFS_PAGE_SIZE BATTCT_OS_PAGE_SIZE

/* The lookup takes the first row that matches: "actsig" must precede "actsig_lock". */
constexpr struct sh_battct_sysfs_fld_info g_sh_sysfs_fld_tbl[SH_SYSFS_ATTR_NUM] = {
#define SH_SYSFS_ROW(name, mode, id) {#name, SH_SYSFS_##id},
	SH_BATTCT_SYSFS_FILES(SH_SYSFS_ROW)
#undef SH_SYSFS_ROW
};

/*
 * The bounded comparison strncmp(name, file, strlen(name)) == 0: the name
 * equals the file's name or is a leading part of it. A longer name meets
 * the end of the file's name and differs there.
 */
static bool sh_battct_sysfs_name_match(const char *name, const char *file)
{
	for (; *name; name++, file++) {
		if (*name != *file)
			return false;
	}
	return true;
}

const struct sh_battct_sysfs_fld_info *sh_battct_sysfs_lookup(const char *name)
{
	for (const auto &row : g_sh_sysfs_fld_tbl) {
		if (sh_battct_sysfs_name_match(name, row.name))
			return &row;
	}
	return nullptr;
}

/* The record and the row of an access, or null once the failure has been logged. */
static struct sh_battct_dev *sh_battct_sysfs_begin(struct device *dev,
						   struct device_attribute *attr,
						   const char *handler,
						   const struct sh_battct_sysfs_fld_info **info)
{
	auto *di = static_cast<struct sh_battct_dev *>(battct_os_get_drvdata(dev));

	*info = sh_battct_sysfs_lookup(battct_os_attr_name(attr));
	if (!*info || !di) {
		sh_log_err(DI_OR_INFO_NULL, "%s di or info is null\n", handler);
		return nullptr;
	}
	return di;
}

/* ---- reads ------------------------------------------------------------------ */

/*
 * "label:" and two upper-case digits per byte, then a newline. The digits
 * are the bytes that sprintf_s(buf + len, room, "%02X", byte) writes, and it
 * would fail exactly where they leave no room for its terminator; written
 * directly, a byte costs two stores instead of a formatting call.
 */
static ssize_t sh_battct_sysfs_show_hex(char *buf, const char *label, const uint8_t *bytes,
					uint32_t count)
{
	static constexpr char digits[] = "0123456789ABCDEF";
	int len = sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "%s:", label);

	if (len < 0)
		return -BATTCT_EPERM;
	for (uint32_t i = 0; i < count; i++) {
		if (len + 2 >= SH_SYSFS_PAGE_SIZE) {
			buf[len] = '\0';
			return -BATTCT_EPERM;
		}
		buf[len++] = digits[bytes[i] >> 4];
		buf[len++] = digits[bytes[i] & 0x0F];
	}
	/* The loop left room: the newline takes the place of the last terminator. */
	buf[len++] = '\n';
	return len;
}

/* The page of a file whose value has just been fetched into the cache. */
static ssize_t sh_battct_sysfs_show_cached(struct sh_battct_dev *di, enum sh_sysfs_type id,
					   char *buf) SH_REQUIRES(di->lock)
{
	switch (id) {
	case SH_SYSFS_IC_TYPE:
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "ic type : %d\n", di->mem.ic_type);
	case SH_SYSFS_UID:
		return sh_battct_sysfs_show_hex(buf, "uid", di->mem.uid, di->mem.uid_len);
	case SH_SYSFS_BATT_TYPE:
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "batt type : %s\n",
				 sh_battct_text(di->mem.batt_type));
	case SH_SYSFS_BATT_SN:
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "sn : %s\n", sh_battct_text(di->mem.sn));
	case SH_SYSFS_AUTH:
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "auth : %d\n",
				 di->mem.sha256_pass ? 1 : 0);
	case SH_SYSFS_ACT_SIG:
		return sh_battct_sysfs_show_hex(buf, "act_sign", di->mem.act_sign,
						sizeof(di->mem.act_sign));
	case SH_SYSFS_SPAR_CK:
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "source : %d\n", di->mem.source);
	case SH_SYSFS_ACT_LOCK: /* not cached: shown straight from its reader */
	case SH_SYSFS_BEGIN:
	case SH_SYSFS_END:
		break;
	}
	return -BATTCT_EINVAL;
}

ssize_t sh_battct_sysfs_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static constexpr const char *name = "sh_battct_sysfs_show";
	const struct sh_battct_sysfs_fld_info *info;
	struct sh_battct_dev *di = sh_battct_sysfs_begin(dev, attr, name, &info);
	int32_t lock = 0;

	if (!di)
		return -BATTCT_EINVAL;

	/* Fetch with no lock held: a request may take seconds of retries. */
	switch (info->id) {
	case SH_SYSFS_IC_TYPE:
		sh_log_info(GET_IC_TYPE, "%s get ic type role=%d\n", name, di->role);
		if (sh_battct_read_ic_type(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get ic type fail\n");
		break;
	case SH_SYSFS_UID:
		sh_log_info(GET_UID, "%s get uid role=%d\n", name, di->role);
		if (sh_battct_read_uid(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get uid fail\n");
		break;
	case SH_SYSFS_BATT_TYPE:
		sh_log_info(GET_BATT_TYPE, "%s get batt type role=%d\n", name, di->role);
		if (sh_battct_read_batt_type(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get batt type fail\n");
		break;
	case SH_SYSFS_BATT_SN:
		sh_log_info(GET_SN, "%s get sn role=%d\n", name, di->role);
		if (sh_battct_read_sn(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get sn fail\n");
		break;
	case SH_SYSFS_AUTH:
		sh_log_info(GET_AUTH, "%s get auth role=%d\n", name, di->role);
		if (sh_battct_read_auth(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get auth fail\n");
		break;
	case SH_SYSFS_ACT_SIG:
		sh_log_info(GET_ACT_SIGNATURE, "%s get act signature role=%d\n", name, di->role);
		if (sh_battct_read_act_sign(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get act signature fail\n");
		break;
	case SH_SYSFS_SPAR_CK:
		sh_log_info(GET_SOURCE, "%s get source role=%d\n", name, di->role);
		if (sh_battct_read_source(di))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get source fail\n");
		break;
	case SH_SYSFS_ACT_LOCK:
		/* The lock is not cached: it is shown straight from the reader. */
		sh_log_info(GET_ACT_LOCK, "%s get act lock role=%d\n", name, di->role);
		if (sh_battct_read_actsign_lock(di, &lock))
			return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "get act lock fail\n");
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "act sign lock : %d\n", lock);
	case SH_SYSFS_BEGIN:
	case SH_SYSFS_END:
		sh_log_err(NOT_SUPPORT, "%s not support %s=%d role=%d\n", name,
			   battct_os_attr_name(attr), info->id, di->role);
		return sprintf_s(buf, SH_SYSFS_PAGE_SIZE, "not support\n");
	}

	sh_battct_guard guard(di->lock);
	return sh_battct_sysfs_show_cached(di, info->id, buf);
}

/* ---- writes ------------------------------------------------------------------ */

static void sh_battct_sysfs_set_batt_sn(const struct sh_battct_dev *di, const char *buf,
					uint32_t len)
{
	static constexpr const char *step = "sh_battct_sysfs_set_batt_sn";
	uint8_t bin[SH_SN_BIN_LEN] = {};

	if (!buf || !len) {
		sh_log_err(PARAM_INVALID, "%s param invalid role=%d\n", step, di->role);
		return;
	}
	sh_log_info(SN_LEN, "%s sn=%s len=%d role=%d\n", step, buf, static_cast<int>(len),
		    di->role);
	if (len < SH_SN_ASC_LEN) {
		sh_log_err(LEN, "%s len %u/%u role=%d\n", step, len, SH_SN_ASC_LEN, di->role);
		return;
	}
	/* Only the first 16 bytes are packed; a trailing newline is ignored. */
	if (sh_battct_sn_asc2bin(reinterpret_cast<const uint8_t *>(buf), bin, SH_SN_BIN_LEN)) {
		sh_log_err(SN_ASC_TO_BIN_FAIL, "%s sn asc to bin fail role=%d\n", step, di->role);
		return;
	}
	/* Nothing is written to the IC; the cached serial number stays. */
	sh_battct_dump_bin("w_sn_bin", bin, SH_SN_BIN_LEN);
	sh_log_info(OPERATION_BANNED_ROLE, "%s operation banned in user mode role=%d\n",
		    "sh_battct_write_sn", di->role);
}

static void sh_battct_sysfs_set_act_sign(const struct sh_battct_dev *di, const char *buf,
					 uint32_t len)
{
	static constexpr const char *step = "sh_battct_sysfs_set_act_sign";
	uint8_t act[SH_ACT_SIGN_LEN] = {};
	struct batt_res res = {.data = act, .len = sizeof(act), .type = RES_ACT};
	long long val = 0;

	/* The byte count alone tells a signature from a number. */
	if (len > SH_BATTCT_ACT_SIG_NUM_LEN) {
		sh_log_info(ACT, "%s act %s role=%d\n", step, buf, di->role);
		if (memcpy_s(act, sizeof(act), buf, len))
			sh_log_err(ACT_MEMCPY_FAIL, "%s act memcpy fail role=%d\n", step, di->role);
	} else {
		if (battct_os_kstrtoll(buf, 10, &val) || val < 0 ||
		    val > SH_BATTCT_ACT_SIG_NUM_MAX) {
			sh_log_err(VAL_NOT_VALID_BUF, "%s val is not valid role=%d buf=%s\n", step,
				   di->role, buf);
			return;
		}
		sh_log_info(VAL_IS, "%s val is %d role=%d\n", step, static_cast<int>(val),
			    di->role);
	}

	/* Refused as the checker's own write would be. */
	(void)sh_battct_set_act_signature(di->pdev, RES_ACT, &res);
}

/* A 0 or 1 written to "org_spar" or "actsig_lock"; false once a rejection is logged. */
static bool sh_battct_sysfs_parse_bit(const struct sh_battct_dev *di, const char *step,
				      const char *buf, uint32_t len, int32_t *val)
{
	long long parsed = 0;

	if (!buf || !len) {
		sh_log_err(PARAM_INVALID, "%s param invalid role=%d\n", step, di->role);
		return false;
	}
	/* Negative values fail the unsigned comparison too. */
	if (battct_os_kstrtoll(buf, 10, &parsed) || static_cast<unsigned long long>(parsed) >= 2) {
		sh_log_err(VAL_NOT_VALID_VAL, "%s val is not valid role=%d val=%s\n", step,
			   di->role, buf);
		return false;
	}
	*val = static_cast<int32_t>(parsed);
	sh_log_info(VAL_IS, "%s val is %d role=%d\n", step, *val, di->role);
	return true;
}

static void sh_battct_sysfs_set_source(const struct sh_battct_dev *di, const char *buf,
				       uint32_t len)
{
	static constexpr const char *step = "sh_battct_sysfs_set_source";
	int32_t source;

	if (!sh_battct_sysfs_parse_bit(di, step, buf, len, &source))
		return;
	if (source != BATTERY_ORIGINAL) {
		sh_log_info(OPERATION_BANNED_SOURCE,
			    "%s operation banned in user mode source=%d role=%d\n",
			    "sh_battct_write_source", source, di->role);
		return;
	}
	/* The operation reads a 32-bit batt_source behind the pointer. */
	if (sh_battct_set_batt_safe_info(di->pdev, BATT_SPARE_PART, &source))
		sh_log_err(BATT_SET_AS_ORG_FAIL, "%s batt set as org fail role=%d\n", step,
			   di->role);
}

static void sh_battct_sysfs_set_act_lock(const struct sh_battct_dev *di, const char *buf,
					 uint32_t len)
{
	static constexpr const char *step = "sh_battct_sysfs_set_act_lock";
	int32_t lock;

	if (!sh_battct_sysfs_parse_bit(di, step, buf, len, &lock))
		return;
	if (!lock) {
		sh_log_err(CAN_NOT_UNLOCK, "%s can not unlock role=%d\n", step, di->role);
		return;
	}
	/* Locking also marks the battery as original, hence the words of the mark. */
	if (sh_battct_set_batt_safe_info(di->pdev, BATT_CERT_READY, &lock))
		sh_log_err(BATT_SET_AS_ORG_FAIL, "%s batt set as org fail role=%d\n", step,
			   di->role);
}

ssize_t sh_battct_sysfs_store(struct device *dev, struct device_attribute *attr, const char *buf,
			      size_t count)
{
	static constexpr const char *name = "sh_battct_sysfs_store";
	const struct sh_battct_sysfs_fld_info *info;
	const struct sh_battct_dev *di = sh_battct_sysfs_begin(dev, attr, name, &info);
	/* The paths see a 32-bit length; the writer always gets its whole count back. */
	uint32_t len = static_cast<uint32_t>(count);

	if (!di)
		return -BATTCT_EINVAL;

	switch (info->id) {
	case SH_SYSFS_BATT_SN:
		sh_log_info(SET_SH_SYSFS_BATT_SN, "%s set SH_SYSFS_BATT_SN role=%d\n", name,
			    di->role);
		sh_battct_sysfs_set_batt_sn(di, buf, len);
		break;
	case SH_SYSFS_ACT_SIG:
		sh_log_info(SET_ACT_SIG, "%s set ACT_SIG role=%d\n", name, di->role);
		sh_battct_sysfs_set_act_sign(di, buf, len);
		break;
	case SH_SYSFS_SPAR_CK:
		sh_log_info(SET_SYSFS_SPAR_CK, "%s set SYSFS_SPAR_CK role=%d\n", name, di->role);
		sh_battct_sysfs_set_source(di, buf, len);
		break;
	case SH_SYSFS_ACT_LOCK:
		sh_log_info(SET_SH_SYSFS_ACT_LOCK, "%s set SH_SYSFS_ACT_LOCK role=%d\n", name,
			    di->role);
		sh_battct_sysfs_set_act_lock(di, buf, len);
		break;
	case SH_SYSFS_IC_TYPE:
	case SH_SYSFS_UID:
	case SH_SYSFS_BATT_TYPE:
	case SH_SYSFS_AUTH:
	case SH_SYSFS_BEGIN:
	case SH_SYSFS_END:
		sh_log_err(NOT_SUPPORT, "%s not support %s=%d role=%d\n", name,
			   battct_os_attr_name(attr), info->id, di->role);
		break;
	}
	return static_cast<ssize_t>(count);
}
