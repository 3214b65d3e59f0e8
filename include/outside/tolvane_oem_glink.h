/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Contract of the OEM glink property service: property ids and the response
 * records of the battery-certification family.
 */
#ifndef TOLVANE_OEM_GLINK_H
#define TOLVANE_OEM_GLINK_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

BATTCT_ENUM(tolvane_glink_oem_property_id, uint32_t) {
	BATTERY_OEM_START = 0,
	BATTERY_OEM_CT_IC_TYPE = 25,
	BATTERY_OEM_CT_SN = 26,
	BATTERY_OEM_CT_UID = 27,
	BATTERY_OEM_CT_ACT_SIGN = 28,
	BATTERY_OEM_CT_ORIGINAL_MARK = 29,
	BATTERY_OEM_CT_AUTH = 30,
	BATTERY_OEM_CT_ACT_LOCK = 31,
	BATTERY_OEM_CT_CHANGE_KEY = 32,
	BATTERY_OEM_CT_DONE = 35,

	CHARGER_OEM_START = 256,
	USB_TYPEC_OEM_START = 512,
	DIRECT_CHARGE_OEM_START = 768,
	DIRECT_CHARGE_LVC_OEM_START = 864,
	DIRECT_CHARGE_HSC_OEM_START = 896,
	USB_TYPEC_OEM_PD_START = 1024,
	WLS_CHARGE_OEM_START = 1280,
	THERMAL_OEM_START = 1536,
	OEM_INFO_MAX = 1540,
};

/* Every response holds one entry per battery role: 0 main, 1 auxiliary. */
#define BATT_CT_ROLE_NUM 2
#define BATT_CT_SN_BIN_LEN 12
#define BATT_CT_UID_LEN 20
#define BATT_CT_ACT_SIGN_LEN 60

/**
 * struct batt_ct_ic_type - IC type entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @type: the IC's kind, a batt_ic_type value.
 */
struct batt_ct_ic_type {
	int32_t status;
	int32_t type;
};

/**
 * struct batt_ct_sn - Serial-number entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @sn: the packed serial number.
 */
struct batt_ct_sn {
	int32_t status;
	uint8_t sn[BATT_CT_SN_BIN_LEN];
};

/**
 * struct batt_ct_uid - IC unique-id entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @uid_len: the number of valid bytes in @uid.
 * @uid: the id's raw bytes.
 */
struct batt_ct_uid {
	int32_t status;
	uint32_t uid_len;
	uint8_t uid[BATT_CT_UID_LEN];
};

/**
 * struct batt_ct_act_sign - Activation-signature entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @act_sign: the signature's raw bytes.
 */
struct batt_ct_act_sign {
	int32_t status;
	uint8_t act_sign[BATT_CT_ACT_SIGN_LEN];
};

/**
 * struct batt_ct_original_mark - Battery-source entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @original_mark: the battery's source, a batt_source value.
 */
struct batt_ct_original_mark {
	int32_t status;
	int32_t original_mark;
};

/**
 * struct batt_ct_auth - Authentication entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @auth: nonzero when the IC passed its SHA-256 authentication.
 */
struct batt_ct_auth {
	int32_t status;
	int32_t auth;
};

/**
 * struct batt_ct_actsign_lock - Activation-signature lock entry.
 * @status: 0 when the entry holds a valid value, else the coprocessor's failure code.
 * @lock: the lock state, as the coprocessor reports it.
 */
struct batt_ct_actsign_lock {
	int32_t status;
	int32_t lock;
};

struct batt_ct_ic_type_resp {
	struct batt_ct_ic_type data[BATT_CT_ROLE_NUM];
};

struct batt_ct_sn_resp {
	struct batt_ct_sn data[BATT_CT_ROLE_NUM];
};

struct batt_ct_uid_resp {
	struct batt_ct_uid data[BATT_CT_ROLE_NUM];
};

struct batt_ct_act_sign_resp {
	struct batt_ct_act_sign data[BATT_CT_ROLE_NUM];
};

struct batt_ct_original_mark_resp {
	struct batt_ct_original_mark data[BATT_CT_ROLE_NUM];
};

struct batt_ct_auth_resp {
	struct batt_ct_auth data[BATT_CT_ROLE_NUM];
};

struct batt_ct_actsign_lock_resp {
	struct batt_ct_actsign_lock data[BATT_CT_ROLE_NUM];
};

/* The wire layout: little-endian, entries back to back, no padding. */
#define BATT_CT_ASSERT_ENTRY(type, entry_size, field, offset)                          \
	static_assert(sizeof(struct type) == (entry_size) &&                            \
		      offsetof(struct type, status) == 0 &&                             \
		      offsetof(struct type, field) == (offset),                         \
		      #type " layout")
#define BATT_CT_ASSERT_RESP(type, entry_size)                                          \
	static_assert(offsetof(struct type, data[1]) == (entry_size) &&                 \
		      sizeof(struct type) == 2 * offsetof(struct type, data[1]),        \
		      #type " layout")

BATT_CT_ASSERT_ENTRY(batt_ct_ic_type, 8, type, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_sn, 16, sn, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_uid, 28, uid_len, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_uid, 28, uid, 8);
BATT_CT_ASSERT_ENTRY(batt_ct_act_sign, 64, act_sign, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_original_mark, 8, original_mark, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_auth, 8, auth, 4);
BATT_CT_ASSERT_ENTRY(batt_ct_actsign_lock, 8, lock, 4);
BATT_CT_ASSERT_RESP(batt_ct_ic_type_resp, 8);
BATT_CT_ASSERT_RESP(batt_ct_sn_resp, 16);
BATT_CT_ASSERT_RESP(batt_ct_uid_resp, 28);
BATT_CT_ASSERT_RESP(batt_ct_act_sign_resp, 64);
BATT_CT_ASSERT_RESP(batt_ct_original_mark_resp, 8);
BATT_CT_ASSERT_RESP(batt_ct_auth_resp, 8);
BATT_CT_ASSERT_RESP(batt_ct_actsign_lock_resp, 8);

/**
 * tolvane_oem_glink_oem_get_prop() - Request one property from the coprocessor.
 * @prop_id: the property.
 * @buf: receives the property's response record.
 * @size: the size of the record, in bytes.
 *
 * Context: Process context; may sleep.
 * Return: 0 when the whole record (both entries) has been written to @buf;
 * any other value is a failure, and @buf is not to be used.
 */
int tolvane_oem_glink_oem_get_prop(enum tolvane_glink_oem_property_id prop_id, void *buf,
				   size_t size);

BATTCT_EXTERN_C_END

#endif /* TOLVANE_OEM_GLINK_H */
