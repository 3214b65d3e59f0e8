/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Contract of the battery-authentication checker: the IC list that drivers
 * enrol in, and the operation table that an IC driver fills for it.
 */
#ifndef PAVEX_BATT_AUT_CHECKER_H
#define PAVEX_BATT_AUT_CHECKER_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

struct platform_device;

BATTCT_ENUM(batt_ic_type, int32_t) {
	LOCAL_IC_TYPE = 0,
	MAXIM_DS28EL15_TYPE = 1,
	MAXIM_DS28EL16_TYPE = 2,
	NXP_A1007_TYPE = 3,
	RICHTEK_A1_TYPE = 4,
	IMP_VER20_IC_TYPE_START = 5,
	INFINEON_SLE95250_TYPE = 5,
	MAXIM_DS28E30_TYPE = 6,
	SINO_SH366003_TYPE = 7,
	SINO_DJY_TYPE = 8,
};

BATTCT_ENUM(batt_source, int32_t) {
	BATTERY_ORIGINAL = 0,
	BATTERY_SPARE_PART = 1,
	BATTERY_UNKNOWN = 2,
	BATTERY_TRASH = 3,
};

BATTCT_ENUM(batt_cert_state, int32_t) {
	CERT_UNREADY = 0,
	CERT_READY = 1,
};

BATTCT_ENUM(res_type, int32_t) {
	RES_CT = 0,
	RES_SN = 1,
	RES_ACT = 2,
};

BATTCT_ENUM(key_cr, int32_t) {
	KEY_PASS = 0,
	KEY_FAIL_TIMEOUT = 1,
	KEY_UNREADY = 2,
	KEY_FAIL_UNMATCH = 3,
	KEY_FAIL_IC = 4,
	KEY_FAIL_ACT = 5,
	KEY_NOT_READ = 6,
};

BATTCT_ENUM(batt_safe_info_t, int32_t) {
	BATT_CHARGE_CYCLES = 0,
	BATT_MATCH_ABILITY = 1,
	BATT_SPARE_PART = 2,
	BATT_CERT_READY = 3,
};

BATTCT_ENUM(batt_ct_type, int32_t) {
	BATT_CT_MAIN = 0,
	BATT_CT_AUX = 1,
	BATT_CT_END = 2,
};

/**
 * struct batt_res - Certification material exchanged with the checker.
 * @data: the bytes.
 * @len: the number of bytes at @data.
 * @type: what the bytes are, a res_type value.
 */
struct batt_res {
	uint8_t *data;
	uint32_t len;
	int type;
};

/**
 * struct batt_ct_ops - The operations of an IC, as the checker calls them.
 * @get_ic_type: the IC's type, LOCAL_IC_TYPE when it is not known.
 * @get_ic_uuid: the IC's unique id: its bytes and their count.
 * @get_batt_type: the battery type: its bytes and their count.
 * @get_batt_sn: the battery's serial number: its bytes and their count.
 * @prepare: fills a batt_res with the material that the res_type selects.
 * @certification: the certification verdict, as a key_cr.
 * @set_act_signature: a request to write the activation signature.
 * @set_batt_safe_info: a request to write the safe information that the
 *		       batt_safe_info_t selects, from behind the value pointer.
 * @get_batt_safe_info: stores the safe information that the
 *		       batt_safe_info_t selects behind the value pointer.
 * @power_down: powers the IC down; may stay null.
 *
 * Filled by the IC driver's registration call-back. Every operation takes
 * the platform device that the IC's node names; those returning int give 0
 * or a negative error number.
 *
 * The byte outputs (@get_ic_uuid, @get_batt_type, @get_batt_sn, and
 * @prepare's batt_res) point into the IC driver's cache: they stay valid
 * while the device is bound, and the checker copies them without the
 * driver's lock. A later read that brings a different value rewrites those
 * bytes in place, so a copy made at that moment can mix the old and the new
 * value; a read that brings the same value writes nothing there.
 */
struct batt_ct_ops {
	enum batt_ic_type (*get_ic_type)(struct platform_device *pdev);
	int (*get_ic_uuid)(struct platform_device *pdev, const uint8_t **uuid, uint32_t *uuid_len);
	int (*get_batt_type)(struct platform_device *pdev, const uint8_t **type,
			     uint32_t *type_len);
	int (*get_batt_sn)(struct platform_device *pdev, struct batt_res *res, const uint8_t **sn,
			   uint32_t *sn_size);
	int (*prepare)(struct platform_device *pdev, enum res_type type, struct batt_res *res);
	int (*certification)(struct platform_device *pdev, struct batt_res *res,
			     enum key_cr *result);
	int (*set_act_signature)(struct platform_device *pdev, enum res_type type,
				 const struct batt_res *res);
	int (*set_batt_safe_info)(struct platform_device *pdev, enum batt_safe_info_t type,
				  void *value);
	int (*get_batt_safe_info)(struct platform_device *pdev, enum batt_safe_info_t type,
				  void *value);
	void (*power_down)(struct platform_device *pdev);
};

/**
 * struct batt_aut_list_link - Link of the checker's IC list.
 * @next: the next node's link.
 * @prev: the previous node's link.
 *
 * Owned by the checker once the node is enrolled.
 */
struct batt_aut_list_link {
	struct batt_aut_list_link *next;
	struct batt_aut_list_link *prev;
};

/**
 * struct batt_ct_ops_list - An IC's node in the checker's list.
 * @node: the list link, the checker's once the node is enrolled.
 * @ic_dev: the IC's platform device, passed to every call-back and operation.
 * @ct_ops_register: the registration call-back: on 0 it has filled the
 *		     checker's table (every slot but power_down); on a
 *		     negative error it has left the table untouched.
 * @ic_memory_release: releases the IC driver's memory; may stay null.
 */
struct batt_ct_ops_list {
	struct batt_aut_list_link node;
	struct platform_device *ic_dev;
	int (*ct_ops_register)(struct platform_device *pdev, struct batt_ct_ops *bco);
	void (*ic_memory_release)(struct platform_device *pdev);
};

/**
 * add_to_aut_ic_list() - Enrol an IC's node in the checker's list.
 * @entry: the node, filled; the checker keeps it.
 *
 * The checker calls the node's registration call-back later, and then its
 * operations.
 *
 * Context: Process context; may sleep.
 * Return: 0, or a negative error with the node not enrolled.
 */
int add_to_aut_ic_list(struct batt_ct_ops_list *entry);

BATTCT_EXTERN_C_END

#endif /* PAVEX_BATT_AUT_CHECKER_H */
