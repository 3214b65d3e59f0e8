// SPDX-License-Identifier: GPL-2.0
/*
 * SH366003 battery-authentication driver: the checker's registration
 * call-back with its IC check, and the nine certification operations.
 *
 * The operations hand out cached values and read through the property
 * readers only while a value is not ready. No request runs under the
 * record's lock: an operation looks at the cache under the lock, drops it
 * for the reader (which commits under its own guard), and takes it again to
 * hand the value out. Pointers handed to the checker point into the cache.
 */
#include "sh366003_battct.h"

/*
 * Hands out a value that read() has just fetched afresh: take() runs under
 * the record's lock once the reader has committed. Returns 0, or the
 * reader's failure with nothing handed out.
 */
template <typename Take>
[[nodiscard]] static int sh_battct_serve_fresh(struct sh_battct_dev *di,
					       int (*read)(struct sh_battct_dev *di), Take take)
	SH_EXCLUDES(di->lock)
{
	int ret = read(di);

	if (ret)
		return ret;

	sh_battct_guard guard(di->lock);
	take(di->mem);
	return 0;
}

/* The bit of each cached value in fetching and fetch_failed. */
enum sh_battct_fetch_bit : unsigned int {
	SH_FETCH_IC_TYPE,
	SH_FETCH_UID,
	SH_FETCH_BATT_TYPE,
	SH_FETCH_SN,
	SH_FETCH_ACT_SIGN,
	SH_FETCH_SOURCE,
	SH_FETCH_BIT_NUM,
};
static_assert(SH_FETCH_BIT_NUM <= sizeof(sh_battct_mem::fetch_failed) * __CHAR_BIT__,
	      "fetch_failed has a bit for each cached value");
static_assert(SH_FETCH_BIT_NUM <= sizeof(sh_battct_dev::fetching) * __CHAR_BIT__,
	      "fetching has a bit for each cached value");

/* A value that operations serve from the cache while its ready flag is set. */
struct sh_battct_cached {
	bool sh_battct_mem::*ready;
	int (*read)(struct sh_battct_dev *di);
	enum sh_battct_fetch_bit bit;
};

static constexpr struct sh_battct_cached sh_cached_ic_type = {&sh_battct_mem::ic_type_ready,
							      sh_battct_read_ic_type,
							      SH_FETCH_IC_TYPE};
static constexpr struct sh_battct_cached sh_cached_uid = {&sh_battct_mem::uid_ready,
							  sh_battct_read_uid, SH_FETCH_UID};
static constexpr struct sh_battct_cached sh_cached_batt_type = {&sh_battct_mem::batt_type_ready,
								sh_battct_read_batt_type,
								SH_FETCH_BATT_TYPE};
static constexpr struct sh_battct_cached sh_cached_sn = {&sh_battct_mem::sn_ready,
							 sh_battct_read_sn, SH_FETCH_SN};
static constexpr struct sh_battct_cached sh_cached_act_sign = {&sh_battct_mem::act_sig_ready,
							       sh_battct_read_act_sign,
							       SH_FETCH_ACT_SIGN};
static constexpr struct sh_battct_cached sh_cached_source = {&sh_battct_mem::source_ready,
							     sh_battct_read_source,
							     SH_FETCH_SOURCE};

/*
 * As sh_battct_serve_fresh, but served from the cache while the value is
 * ready. Of the operations that find it not ready at once, one fetches it
 * and the others wait for that fetch and serve its result: one round trip,
 * and the reader's lines once. Returns 0, or a failure with nothing handed
 * out (the reader's, or -EINVAL for a waiter of a failed fetch).
 */
template <typename Take>
[[nodiscard]] static int sh_battct_serve_cached(struct sh_battct_dev *di,
						const struct sh_battct_cached &value, Take take)
	SH_EXCLUDES(di->lock)
{
	const uint8_t failed = 1U << value.bit;

	for (;;) {
		{
			sh_battct_guard guard(di->lock);

			if (di->mem.*value.ready) {
				take(di->mem);
				return 0;
			}
		}
		if (!battct_os_test_and_set_bit_lock(value.bit, &di->fetching)) {
			int ret = value.read(di);

			{
				sh_battct_guard guard(di->lock);

				if (ret) {
					di->mem.fetch_failed |= failed;
				} else {
					di->mem.fetch_failed &= ~failed;
					take(di->mem);
				}
			}
			battct_os_clear_bit_unlock_and_wake(value.bit, &di->fetching);
			return ret;
		}

		battct_os_wait_on_bit(value.bit, &di->fetching);
		{
			sh_battct_guard guard(di->lock);

			if (di->mem.*value.ready) {
				take(di->mem);
				return 0;
			}
			if (di->mem.fetch_failed & failed)
				return -BATTCT_EINVAL;
		}
		/* Fetched, then marked stale again meanwhile (BATT_CERT_READY): fetch anew. */
	}
}

static int sh_battct_null_arg(const char *op)
{
	sh_log_err(POINTER_NULL, "%s pointer NULL\n", op);
	return -BATTCT_EINVAL;
}

static int sh_battct_not_init(const char *op, int err)
{
	sh_log_err(IC_NOT_INIT, "%s ic not init\n", op);
	return err;
}

static int sh_battct_read_fail(const char *op, const struct sh_battct_dev *di, int err)
{
	sh_log_err(READ_FAIL, "%s read fail role=%d\n", op, di->role);
	return err;
}

/* ---- registration call-back --------------------------------------------- */

static const struct batt_ct_ops g_sh_battct_ops = {
	.get_ic_type = sh_battct_get_ic_type,
	.get_ic_uuid = sh_battct_get_uid,
	.get_batt_type = sh_battct_get_batt_type,
	.get_batt_sn = sh_battct_get_batt_sn,
	.prepare = sh_battct_prepare,
	.certification = sh_battct_certification,
	.set_act_signature = sh_battct_set_act_signature,
	.set_batt_safe_info = sh_battct_set_batt_safe_info,
	.get_batt_safe_info = sh_battct_get_batt_safe_info,
	.power_down = nullptr,
};

/* Whether an SH366003-class IC answers for the role; both values are read afresh. */
static bool sh_battct_ic_ck(struct sh_battct_dev *di) SH_EXCLUDES(di->lock)
{
	enum batt_ic_type type = LOCAL_IC_TYPE;
	int32_t lock = 0;
	int ret;

	/* The lock is only reported: neither its value nor a failed read stops the check. */
	ret = sh_battct_read_actsign_lock(di, &lock);
	sh_log_info(ACT_SIGN_LOCK, "%s act sign lock %d ret=%d role=%d\n", "sh_battct_ic_ck", lock,
		    ret, di->role);

	if (sh_battct_serve_fresh(di, sh_battct_read_ic_type,
				  [&](const struct sh_battct_mem &mem) { type = mem.ic_type; })) {
		sh_log_err(GET_IC_TYPE_FAIL, "%s get ic type fail role=%d\n", "sh_battct_ic_ck",
			   di->role);
		return false;
	}
	sh_log_info(IC_TYPE, "%s ic type %d role=%d\n", "sh_battct_ic_ck", type, di->role);

	/* 7 or 8; the unsigned difference also rejects every negative type. */
	return static_cast<uint32_t>(type) - SINO_SH366003_TYPE < 2U;
}

int sh_battct_ct_ops_register(struct platform_device *pdev, struct batt_ct_ops *bco)
{
	static constexpr const char *op = "sh_battct_ct_ops_register";
	struct sh_battct_dev *di;

	if (!pdev || !bco) {
		sh_log_err(BCO_PDEV_NULL, "%s bco/pdev NULL\n", op);
		return -BATTCT_ENXIO;
	}
	di = sh_battct_pdev_to_di(pdev);
	if (!di) {
		sh_log_err(DEV_NOT_INIT, "%s dev not init\n", op);
		return -BATTCT_EINVAL;
	}

	if (!sh_battct_ic_ck(di)) {
		sh_log_err(IC_UNMATCH, "%s ic unmatch role=%d\n", op, di->role);
		return -BATTCT_ENXIO;
	}
	sh_log_info(IC_MATCHED, "%s ic matched role=%d\n", op, di->role);
	{
		sh_battct_guard guard(di->lock);

		di->mem.cet_rdy = CERT_READY;
	}
	*bco = g_sh_battct_ops;
	return 0;
}

/* ---- operations ------------------------------------------------------------ */

enum batt_ic_type sh_battct_get_ic_type(struct platform_device *pdev)
{
	struct sh_battct_dev *di = sh_battct_pdev_to_di(pdev);
	enum batt_ic_type type = LOCAL_IC_TYPE;

	if (!di)
		return LOCAL_IC_TYPE;
	if (sh_battct_serve_cached(di, sh_cached_ic_type,
				   [&](const struct sh_battct_mem &mem) { type = mem.ic_type; }))
		return LOCAL_IC_TYPE;
	return type;
}

int sh_battct_get_uid(struct platform_device *pdev, const uint8_t **uuid, uint32_t *uuid_len)
{
	static constexpr const char *op = "sh_battct_get_uid";
	struct sh_battct_dev *di;

	if (!pdev || !uuid || !uuid_len)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_ENODEV);

	if (sh_battct_serve_cached(di, sh_cached_uid, [&](const struct sh_battct_mem &mem) {
		    *uuid = mem.uid;
		    *uuid_len = mem.uid_len;
	    }))
		return sh_battct_read_fail(op, di, -BATTCT_EINVAL);
	return 0;
}

int sh_battct_get_batt_type(struct platform_device *pdev, const uint8_t **type, uint32_t *type_len)
{
	static constexpr const char *op = "sh_battct_get_batt_type";
	struct sh_battct_dev *di;
	uint8_t btp[SH_BATT_TYPE_LEN];

	if (!pdev || !type || !type_len)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_ENODEV);

	/* Derived once; later serial-number reads do not change the stored type. */
	if (sh_battct_serve_cached(di, sh_cached_batt_type, [&](const struct sh_battct_mem &mem) {
		    *type = mem.batt_type;
		    *type_len = SH_BATT_TYPE_LEN;
		    btp[0] = mem.batt_type[0];
		    btp[1] = mem.batt_type[1];
	    }))
		return sh_battct_read_fail(op, di, -BATTCT_EPERM);

	sh_log_info(BTP, "%s Btp0:0x%x; Btp1:0x%x role=%d\n", op, btp[0], btp[1], di->role);
	return 0;
}

int sh_battct_get_batt_sn(struct platform_device *pdev, [[maybe_unused]] struct batt_res *res,
			  const uint8_t **sn, uint32_t *sn_size)
{
	static constexpr const char *op = "sh_battct_get_batt_sn";
	struct sh_battct_dev *di;

	if (!pdev || !sn || !sn_size)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_EINVAL);

	/* The terminating zero follows the 16 characters but is not counted. */
	if (sh_battct_serve_cached(di, sh_cached_sn, [&](const struct sh_battct_mem &mem) {
		    *sn = mem.sn;
		    *sn_size = SH_SN_ASC_LEN;
	    }))
		return sh_battct_read_fail(op, di, -BATTCT_EINVAL);
	return 0;
}

static int sh_battct_get_act_sign(struct sh_battct_dev *di, struct batt_res *res)
	SH_EXCLUDES(di->lock)
{
	if (sh_battct_serve_cached(di, sh_cached_act_sign, [&](struct sh_battct_mem &mem) {
		    res->data = mem.act_sign;
		    res->len = SH_ACT_SIGN_LEN;
	    }))
		return sh_battct_read_fail("sh_battct_get_act_sign", di, -BATTCT_EINVAL);
	return 0;
}

int sh_battct_prepare(struct platform_device *pdev, enum res_type type, struct batt_res *res)
{
	static constexpr const char *op = "sh_battct_prepare";
	struct sh_battct_dev *di;

	if (!pdev || !res)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_ENODEV);

	switch (type) {
	case RES_CT:
		/* The unique id is certification material: never served from the cache. */
		if (sh_battct_serve_fresh(di, sh_battct_read_uid, [&](struct sh_battct_mem &mem) {
			    res->data = mem.uid;
			    res->len = mem.uid_len;
		    })) {
			sh_log_err(RES_CT_READ_FAIL, "%s res_ct read fail role=%d\n", op, di->role);
			return -BATTCT_EINVAL;
		}
		return 0;
	case RES_ACT:
		if (sh_battct_get_act_sign(di, res)) {
			sh_log_err(RES_ACT_READ_FAIL, "%s res_act read fail role=%d\n", op,
				   di->role);
			return -BATTCT_EINVAL;
		}
		return 0;
	case RES_SN:
	default:
		sh_log_err(INVALID_OPTION, "%s: invalid option role=%d\n", op, di->role);
		res->data = nullptr;
		res->len = 0;
		return 0;
	}
}

int sh_battct_certification(struct platform_device *pdev, struct batt_res *res, enum key_cr *result)
{
	static constexpr const char *op = "sh_battct_certification";
	struct sh_battct_dev *di;
	bool pass = false;

	if (!pdev || !res || !result)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di) {
		sh_log_err(DEV_NOT_INIT, "%s dev not init\n", op);
		return -BATTCT_ENODEV;
	}

	/* The verdict is the coprocessor's, asked afresh every time; res is not looked at. */
	if (sh_battct_serve_fresh(di, sh_battct_read_auth, [&](const struct sh_battct_mem &mem) {
		    pass = mem.sha256_pass;
	    })) {
		sh_log_err(AUTH_READ_FAIL, "%s auth read fail role=%d\n", op, di->role);
		*result = KEY_FAIL_UNMATCH;
		return -BATTCT_EINVAL;
	}
	if (!pass) {
		sh_log_err(SHA256_PASS, "%s sha256_pass %d role=%d\n", op, 0, di->role);
		*result = KEY_FAIL_UNMATCH;
		return -BATTCT_EINVAL;
	}
	*result = KEY_PASS;
	return 0;
}

/* Writing the IC is not allowed from here: every such request is only logged. */
int sh_battct_set_act_signature([[maybe_unused]] struct platform_device *pdev,
				[[maybe_unused]] enum res_type type,
				[[maybe_unused]] const struct batt_res *res)
{
	sh_log_info(OPERATION_BANNED, "%s operation banned in user mode\n",
		    "sh_battct_set_act_signature");
	return 0;
}

static void sh_battct_set_batt_as_org(const struct sh_battct_dev *di)
{
	sh_log_info(OPERATION_BANNED_ROLE, "%s operation banned in user mode role=%d\n",
		    "sh_battct_set_batt_as_org", di->role);
}

/* Refused like every write, but the serial number is read again on the next request. */
static void sh_battct_set_cert_ready(struct sh_battct_dev *di) SH_EXCLUDES(di->lock)
{
	sh_log_info(OPERATION_BANNED_ROLE, "%s operation banned in user mode role=%d\n",
		    "sh_battct_set_cert_ready", di->role);

	sh_battct_guard guard(di->lock);

	di->mem.sn_ready = false;
}

int sh_battct_set_batt_safe_info(struct platform_device *pdev, enum batt_safe_info_t type,
				 void *value)
{
	static constexpr const char *op = "sh_battct_set_batt_safe_info";
	struct sh_battct_dev *di;

	if (!pdev || !value)
		return sh_battct_null_arg(op);
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_EINVAL);

	switch (type) {
	case BATT_CHARGE_CYCLES:
		return 0;
	case BATT_SPARE_PART:
		/* A batt_source: signed 32-bit, as every caller passes it. */
		if (*static_cast<const int32_t *>(value) == BATTERY_ORIGINAL)
			sh_battct_set_batt_as_org(di);
		else
			sh_log_err(CANNOT_SET_BATTERY_SPARE_PART,
				   "%s canot set BATTERY_SPARE_PART role=%d\n", op, di->role);
		return 0;
	case BATT_CERT_READY:
		sh_battct_set_cert_ready(di);
		sh_battct_set_batt_as_org(di);
		return 0;
	case BATT_MATCH_ABILITY:
	default:
		sh_log_err(INVALID_OPTION, "%s: invalid option role=%d\n", op, di->role);
		return -BATTCT_EINVAL;
	}
}

static int sh_battct_get_source(struct sh_battct_dev *di, int32_t *value) SH_EXCLUDES(di->lock)
{
	if (sh_battct_serve_cached(di, sh_cached_source,
				   [&](const struct sh_battct_mem &mem) { *value = mem.source; }))
		return sh_battct_read_fail("sh_battct_get_source", di, -BATTCT_EINVAL);
	return 0;
}

int sh_battct_get_batt_safe_info(struct platform_device *pdev, enum batt_safe_info_t type,
				 void *value)
{
	static constexpr const char *op = "sh_battct_get_batt_safe_info";
	struct sh_battct_dev *di;
	int32_t *out = static_cast<int32_t *>(value);

	if (!pdev || !value) {
		sh_log_err(COLON_POINTER_NULL, "%s: pointer NULL\n", op);
		return -BATTCT_EINVAL;
	}
	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return sh_battct_not_init(op, -BATTCT_ENODEV);

	switch (type) {
	case BATT_CHARGE_CYCLES:
		*out = -1;
		return 0;
	case BATT_SPARE_PART:
		/* Passed on as the coprocessor reported it, even outside batt_source. */
		if (sh_battct_get_source(di, out)) {
			sh_log_err(ORG_SPAR_CHECK_FAIL, "%s org_spar check fail role=%d\n", op,
				   di->role);
			return -BATTCT_EINVAL;
		}
		return 0;
	case BATT_CERT_READY: {
		sh_battct_guard guard(di->lock);

		*out = di->mem.cet_rdy;
		return 0;
	}
	case BATT_MATCH_ABILITY:
	default:
		sh_log_err(INVALID_OPTION, "%s: invalid option role=%d\n", op, di->role);
		return -BATTCT_EINVAL;
	}
}
