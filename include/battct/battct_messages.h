/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Every line that the driver logs: its format after the tag prefix, named
 * SH_ERR_<ID> or SH_INFO_<ID> by the level it is logged at. The driver's
 * sh_log_err(ID, ...) and sh_log_info(ID, ...) paste the name, so a line
 * logged at the other level fails to build. Tools that read the driver's
 * log (battct-sim --from-log) match its lines against the same formats.
 *
 * The first %s of a line is the name of the function or step that logs it,
 * and "role=%d" the device's role.
 */
#ifndef BATTCT_MESSAGES_H
#define BATTCT_MESSAGES_H

/* The tag prefix of each level, with the tag for its %s. */
#define SH_ERR_PREFIX "[E/%s] "
#define SH_INFO_PREFIX "[I/%s] "

/* Probe and remove. */
#define SH_INFO_PROBE_BEGIN "%s probe begin\n"
#define SH_INFO_DTS_ROLE "%s role=%d\n"
#define SH_ERR_DTS_PARSE_FAIL "%s dts parse fail\n"
#define SH_ERR_SYSFS_CREATE_FAIL "%s sysfs create fail role=%d\n"
#define SH_INFO_PROBE_END "%s probe end role=%d\n"
#define SH_INFO_REMOVE_BEGIN "%s remove begin\n"
#define SH_INFO_REMOVE_DONE "%s remove done\n"

/*
 * A byte dump: the line SH_INFO_DUMP prints is SH_DUMP_HEAD (label, count)
 * followed by SH_DUMP_BYTE for each byte.
 */
#define SH_INFO_DUMP "%s\n"
#define SH_DUMP_HEAD "%s-%u:"
#define SH_DUMP_BYTE " %02x"

/* The serial-number codec. */
#define SH_INFO_SN_CHAR_HEX "%s char=%c hex=0x%x bit_cur=%d, bin_idx=%d\n"
#define SH_INFO_SN_CHAR "%s char=%c bit_cur=%d, bin_idx=%d\n"
#define SH_ERR_SN_TOO_SHORT "%s sn bin len too short len=%u/%u\n"
#define SH_ERR_SN_TOO_LONG "%s sn bin len too long len=%u/%u\n"

/* The property readers. */
#define SH_ERR_READ_GLINK_FAIL "%s read glink fail role=%d\n"
#define SH_ERR_GLINK_FAIL "%s glink fail role=%d\n"
#define SH_ERR_GLINK_FAIL_RET "%s glink fail ret=%d role=%d\n"
#define SH_ERR_STATUS_FAIL "%s status fail ret=%d role=%d\n"
#define SH_INFO_LOCK "%s lock=%d/%d role=%d\n"
#define SH_INFO_IC_TYPE "%s type=%d ic_type=%d role=%d\n"
#define SH_ERR_MEMCPY_FAIL "%s memcpy fail role=%d\n"
#define SH_INFO_SUCC "%s succ role=%d\n"
#define SH_ERR_SN_BIN2ASC_FAIL "%s sn bin2asc fail %s role=%d\n"
#define SH_INFO_AUTH "%s auth=%d sha_pass=%d role=%d\n"
#define SH_INFO_ORIGINAL_MARK "%s original_mark=%d role=%d\n"
#define SH_ERR_READ_SN_FAIL "%s read sn fail role=%d\n"
#define SH_INFO_BATT_TYPE "%s batt_type=%s role=%d\n"

/* The registration call-back and the operations. */
#define SH_INFO_IC_CK_LOCK "%s act sign lock %d ret=%d role=%d\n"
#define SH_ERR_IC_CK_TYPE_FAIL "%s get ic type fail role=%d\n"
#define SH_INFO_IC_CK_TYPE "%s ic type %d role=%d\n"
#define SH_ERR_BCO_PDEV_NULL "%s bco/pdev NULL\n"
#define SH_ERR_DEV_NOT_INIT "%s dev not init\n"
#define SH_ERR_IC_UNMATCH "%s ic unmatch role=%d\n"
#define SH_INFO_IC_MATCHED "%s ic matched role=%d\n"
#define SH_ERR_POINTER_NULL "%s pointer NULL\n"
#define SH_ERR_SAFE_POINTER_NULL "%s: pointer NULL\n"
#define SH_ERR_IC_NOT_INIT "%s ic not init\n"
#define SH_ERR_READ_FAIL "%s read fail role=%d\n"
#define SH_INFO_BTP "%s Btp0:0x%x; Btp1:0x%x role=%d\n"
#define SH_ERR_RES_CT_READ_FAIL "%s res_ct read fail role=%d\n"
#define SH_ERR_RES_ACT_READ_FAIL "%s res_act read fail role=%d\n"
#define SH_ERR_INVALID_OPTION "%s: invalid option role=%d\n"
#define SH_ERR_AUTH_READ_FAIL "%s auth read fail role=%d\n"
#define SH_ERR_SHA256_FAIL "%s sha256_pass %d role=%d\n"
#define SH_INFO_BANNED "%s operation banned in user mode\n"
#define SH_INFO_BANNED_ROLE "%s operation banned in user mode role=%d\n"
#define SH_ERR_SPARE_PART_REFUSED "%s canot set BATTERY_SPARE_PART role=%d\n"
#define SH_ERR_ORG_SPAR_CHECK_FAIL "%s org_spar check fail role=%d\n"

/* The attribute files: SHOW_<id> and STORE_<id> open a read and a write. */
#define SH_ERR_ATTR_NULL "%s di or info is null\n"
#define SH_ERR_NOT_SUPPORT "%s not support %s=%d role=%d\n"
#define SH_INFO_SHOW_IC_TYPE "%s get ic type role=%d\n"
#define SH_INFO_SHOW_UID "%s get uid role=%d\n"
#define SH_INFO_SHOW_BATT_TYPE "%s get batt type role=%d\n"
#define SH_INFO_SHOW_BATT_SN "%s get sn role=%d\n"
#define SH_INFO_SHOW_AUTH "%s get auth role=%d\n"
#define SH_INFO_SHOW_ACT_SIG "%s get act signature role=%d\n"
#define SH_INFO_SHOW_SPAR_CK "%s get source role=%d\n"
#define SH_INFO_SHOW_ACT_LOCK "%s get act lock role=%d\n"
#define SH_INFO_STORE_BATT_SN "%s set SH_SYSFS_BATT_SN role=%d\n"
#define SH_INFO_STORE_ACT_SIG "%s set ACT_SIG role=%d\n"
#define SH_INFO_STORE_SPAR_CK "%s set SYSFS_SPAR_CK role=%d\n"
#define SH_INFO_STORE_ACT_LOCK "%s set SH_SYSFS_ACT_LOCK role=%d\n"
#define SH_ERR_PARAM_INVALID "%s param invalid role=%d\n"
#define SH_INFO_SN_TEXT "%s sn=%s len=%d role=%d\n"
#define SH_ERR_SN_LEN "%s len %u/%u role=%d\n"
#define SH_ERR_SN_ASC2BIN_FAIL "%s sn asc to bin fail role=%d\n"
#define SH_INFO_ACT_TEXT "%s act %s role=%d\n"
#define SH_ERR_ACT_MEMCPY_FAIL "%s act memcpy fail role=%d\n"
#define SH_ERR_ACT_INVALID "%s val is not valid role=%d buf=%s\n"
#define SH_INFO_VAL "%s val is %d role=%d\n"
#define SH_ERR_VAL_INVALID "%s val is not valid role=%d val=%s\n"
#define SH_INFO_BANNED_SOURCE "%s operation banned in user mode source=%d role=%d\n"
#define SH_ERR_CAN_NOT_UNLOCK "%s can not unlock role=%d\n"
#define SH_ERR_SET_AS_ORG_FAIL "%s batt set as org fail role=%d\n"

/**
 * SH_BATTCT_MESSAGES() - Every line above, with its level.
 * @X: macro applied to each: the level (ERR or INFO) and the id, the name
 *     of its format without SH_ and the level.
 */
#define SH_BATTCT_MESSAGES(X)                  \
	X(INFO, PROBE_BEGIN)                   \
	X(INFO, DTS_ROLE)                      \
	X(ERR, DTS_PARSE_FAIL)                 \
	X(ERR, SYSFS_CREATE_FAIL)              \
	X(INFO, PROBE_END)                     \
	X(INFO, REMOVE_BEGIN)                  \
	X(INFO, REMOVE_DONE)                   \
	X(INFO, DUMP)                          \
	X(INFO, SN_CHAR_HEX)                   \
	X(INFO, SN_CHAR)                       \
	X(ERR, SN_TOO_SHORT)                   \
	X(ERR, SN_TOO_LONG)                    \
	X(ERR, READ_GLINK_FAIL)                \
	X(ERR, GLINK_FAIL)                     \
	X(ERR, GLINK_FAIL_RET)                 \
	X(ERR, STATUS_FAIL)                    \
	X(INFO, LOCK)                          \
	X(INFO, IC_TYPE)                       \
	X(ERR, MEMCPY_FAIL)                    \
	X(INFO, SUCC)                          \
	X(ERR, SN_BIN2ASC_FAIL)                \
	X(INFO, AUTH)                          \
	X(INFO, ORIGINAL_MARK)                 \
	X(ERR, READ_SN_FAIL)                   \
	X(INFO, BATT_TYPE)                     \
	X(INFO, IC_CK_LOCK)                    \
	X(ERR, IC_CK_TYPE_FAIL)                \
	X(INFO, IC_CK_TYPE)                    \
	X(ERR, BCO_PDEV_NULL)                  \
	X(ERR, DEV_NOT_INIT)                   \
	X(ERR, IC_UNMATCH)                     \
	X(INFO, IC_MATCHED)                    \
	X(ERR, POINTER_NULL)                   \
	X(ERR, SAFE_POINTER_NULL)              \
	X(ERR, IC_NOT_INIT)                    \
	X(ERR, READ_FAIL)                      \
	X(INFO, BTP)                           \
	X(ERR, RES_CT_READ_FAIL)               \
	X(ERR, RES_ACT_READ_FAIL)              \
	X(ERR, INVALID_OPTION)                 \
	X(ERR, AUTH_READ_FAIL)                 \
	X(ERR, SHA256_FAIL)                    \
	X(INFO, BANNED)                        \
	X(INFO, BANNED_ROLE)                   \
	X(ERR, SPARE_PART_REFUSED)             \
	X(ERR, ORG_SPAR_CHECK_FAIL)            \
	X(ERR, ATTR_NULL)                      \
	X(ERR, NOT_SUPPORT)                    \
	X(INFO, SHOW_IC_TYPE)                  \
	X(INFO, SHOW_UID)                      \
	X(INFO, SHOW_BATT_TYPE)                \
	X(INFO, SHOW_BATT_SN)                  \
	X(INFO, SHOW_AUTH)                     \
	X(INFO, SHOW_ACT_SIG)                  \
	X(INFO, SHOW_SPAR_CK)                  \
	X(INFO, SHOW_ACT_LOCK)                 \
	X(INFO, STORE_BATT_SN)                 \
	X(INFO, STORE_ACT_SIG)                 \
	X(INFO, STORE_SPAR_CK)                 \
	X(INFO, STORE_ACT_LOCK)                \
	X(ERR, PARAM_INVALID)                  \
	X(INFO, SN_TEXT)                       \
	X(ERR, SN_LEN)                         \
	X(ERR, SN_ASC2BIN_FAIL)                \
	X(INFO, ACT_TEXT)                      \
	X(ERR, ACT_MEMCPY_FAIL)                \
	X(ERR, ACT_INVALID)                    \
	X(INFO, VAL)                           \
	X(ERR, VAL_INVALID)                    \
	X(INFO, BANNED_SOURCE)                 \
	X(ERR, CAN_NOT_UNLOCK)                 \
	X(ERR, SET_AS_ORG_FAIL)

#endif /* BATTCT_MESSAGES_H */
