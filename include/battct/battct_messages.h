/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Every line that the driver logs, once: its level, an id named after its
 * text and its format after the tag prefix. A call site spells the format
 * again, so that a grep of a logged line lands on the code that logs it;
 * sh_log_err(ID, FORMAT, ...) and sh_log_info(ID, FORMAT, ...) fail to build
 * when FORMAT is not the list's format of ID or ID is a line of the other
 * level. Tools that read the driver's log (battct-sim --from-log) match its
 * lines against the list; what each of its commands makes the driver log is
 * tools/from-log/command_lines.cpp, to change with a line's order or name.
 *
 * The first %s of a line is the name of the function or step that logs it,
 * and "role=%d" the device's role.
 */
#ifndef BATTCT_MESSAGES_H
#define BATTCT_MESSAGES_H

/* The tag prefix of each level, with the tag for its %s. */
#define SH_ERR_PREFIX "[E/%s] "
#define SH_INFO_PREFIX "[I/%s] "

/*
 * A byte dump: the line DUMP prints is SH_DUMP_HEAD (label, count) followed
 * by SH_DUMP_BYTE for each byte.
 */
#define SH_DUMP_HEAD "%s-%u:"
#define SH_DUMP_BYTE " %02x"

/**
 * SH_BATTCT_MESSAGES() - Every line that the driver logs.
 * @X: macro applied to each: its level (ERR or INFO), its id and its format.
 */
#define SH_BATTCT_MESSAGES(X)                                                        \
	/* Probe and remove. */                                                      \
	X(INFO, PROBE_BEGIN, "%s probe begin\n")                                     \
	X(INFO, ROLE, "%s role=%d\n")                                                \
	X(ERR, DTS_PARSE_FAIL, "%s dts parse fail\n")                                \
	X(ERR, SYSFS_CREATE_FAIL, "%s sysfs create fail role=%d\n")                  \
	X(INFO, PROBE_END, "%s probe end role=%d\n")                                 \
	X(INFO, REMOVE_BEGIN, "%s remove begin\n")                                   \
	X(INFO, REMOVE_DONE, "%s remove done\n")                                     \
	X(INFO, DUMP, "%s\n")                                                        \
	/* The serial-number codec. */                                               \
	X(INFO, CHAR_HEX, "%s char=%c hex=0x%x bit_cur=%d, bin_idx=%d\n")            \
	X(INFO, CHAR, "%s char=%c bit_cur=%d, bin_idx=%d\n")                         \
	X(ERR, SN_BIN_LEN_TOO_SHORT, "%s sn bin len too short len=%u/%u\n")          \
	X(ERR, SN_BIN_LEN_TOO_LONG, "%s sn bin len too long len=%u/%u\n")            \
	/* The property readers. */                                                  \
	X(ERR, READ_GLINK_FAIL, "%s read glink fail role=%d\n")                      \
	X(ERR, GLINK_FAIL, "%s glink fail role=%d\n")                                \
	X(ERR, GLINK_FAIL_RET, "%s glink fail ret=%d role=%d\n")                     \
	X(ERR, STATUS_FAIL, "%s status fail ret=%d role=%d\n")                       \
	X(INFO, LOCK, "%s lock=%d/%d role=%d\n")                                     \
	X(INFO, TYPE_IC_TYPE, "%s type=%d ic_type=%d role=%d\n")                     \
	X(ERR, MEMCPY_FAIL, "%s memcpy fail role=%d\n")                              \
	X(INFO, SUCC, "%s succ role=%d\n")                                           \
	X(ERR, SN_BIN2ASC_FAIL, "%s sn bin2asc fail %s role=%d\n")                   \
	X(INFO, AUTH_SHA_PASS, "%s auth=%d sha_pass=%d role=%d\n")                   \
	X(INFO, ORIGINAL_MARK, "%s original_mark=%d role=%d\n")                      \
	X(ERR, READ_SN_FAIL, "%s read sn fail role=%d\n")                            \
	X(INFO, BATT_TYPE, "%s batt_type=%s role=%d\n")                              \
	/* The registration call-back and the operations. */                         \
	X(INFO, ACT_SIGN_LOCK, "%s act sign lock %d ret=%d role=%d\n")               \
	X(ERR, GET_IC_TYPE_FAIL, "%s get ic type fail role=%d\n")                    \
	X(INFO, IC_TYPE, "%s ic type %d role=%d\n")                                  \
	X(ERR, BCO_PDEV_NULL, "%s bco/pdev NULL\n")                                  \
	X(ERR, DEV_NOT_INIT, "%s dev not init\n")                                    \
	X(ERR, IC_UNMATCH, "%s ic unmatch role=%d\n")                                \
	X(INFO, IC_MATCHED, "%s ic matched role=%d\n")                               \
	X(ERR, POINTER_NULL, "%s pointer NULL\n")                                    \
	X(ERR, COLON_POINTER_NULL, "%s: pointer NULL\n")                             \
	X(ERR, IC_NOT_INIT, "%s ic not init\n")                                      \
	X(ERR, READ_FAIL, "%s read fail role=%d\n")                                  \
	X(INFO, BTP, "%s Btp0:0x%x; Btp1:0x%x role=%d\n")                            \
	X(ERR, RES_CT_READ_FAIL, "%s res_ct read fail role=%d\n")                    \
	X(ERR, RES_ACT_READ_FAIL, "%s res_act read fail role=%d\n")                  \
	X(ERR, INVALID_OPTION, "%s: invalid option role=%d\n")                       \
	X(ERR, AUTH_READ_FAIL, "%s auth read fail role=%d\n")                        \
	X(ERR, SHA256_PASS, "%s sha256_pass %d role=%d\n")                           \
	X(INFO, OPERATION_BANNED, "%s operation banned in user mode\n")              \
	X(INFO, OPERATION_BANNED_ROLE, "%s operation banned in user mode role=%d\n") \
	X(ERR, CANNOT_SET_BATTERY_SPARE_PART, "%s canot set BATTERY_SPARE_PART role=%d\n") \
	X(ERR, ORG_SPAR_CHECK_FAIL, "%s org_spar check fail role=%d\n")              \
	/* The attribute files. */                                                   \
	X(ERR, DI_OR_INFO_NULL, "%s di or info is null\n")                           \
	X(ERR, NOT_SUPPORT, "%s not support %s=%d role=%d\n")                        \
	X(INFO, GET_IC_TYPE, "%s get ic type role=%d\n")                             \
	X(INFO, GET_UID, "%s get uid role=%d\n")                                     \
	X(INFO, GET_BATT_TYPE, "%s get batt type role=%d\n")                         \
	X(INFO, GET_SN, "%s get sn role=%d\n")                                       \
	X(INFO, GET_AUTH, "%s get auth role=%d\n")                                   \
	X(INFO, GET_ACT_SIGNATURE, "%s get act signature role=%d\n")                 \
	X(INFO, GET_SOURCE, "%s get source role=%d\n")                               \
	X(INFO, GET_ACT_LOCK, "%s get act lock role=%d\n")                           \
	X(INFO, SET_SH_SYSFS_BATT_SN, "%s set SH_SYSFS_BATT_SN role=%d\n")           \
	X(INFO, SET_ACT_SIG, "%s set ACT_SIG role=%d\n")                             \
	X(INFO, SET_SYSFS_SPAR_CK, "%s set SYSFS_SPAR_CK role=%d\n")                 \
	X(INFO, SET_SH_SYSFS_ACT_LOCK, "%s set SH_SYSFS_ACT_LOCK role=%d\n")         \
	X(ERR, PARAM_INVALID, "%s param invalid role=%d\n")                          \
	X(INFO, SN_LEN, "%s sn=%s len=%d role=%d\n")                                 \
	X(ERR, LEN, "%s len %u/%u role=%d\n")                                        \
	X(ERR, SN_ASC_TO_BIN_FAIL, "%s sn asc to bin fail role=%d\n")                \
	X(INFO, ACT, "%s act %s role=%d\n")                                          \
	X(ERR, ACT_MEMCPY_FAIL, "%s act memcpy fail role=%d\n")                      \
	X(ERR, VAL_NOT_VALID_BUF, "%s val is not valid role=%d buf=%s\n")            \
	X(INFO, VAL_IS, "%s val is %d role=%d\n")                                    \
	X(ERR, VAL_NOT_VALID_VAL, "%s val is not valid role=%d val=%s\n")            \
	X(INFO, OPERATION_BANNED_SOURCE, "%s operation banned in user mode source=%d role=%d\n") \
	X(ERR, CAN_NOT_UNLOCK, "%s can not unlock role=%d\n")                        \
	X(ERR, BATT_SET_AS_ORG_FAIL, "%s batt set as org fail role=%d\n")

#endif /* BATTCT_MESSAGES_H */
