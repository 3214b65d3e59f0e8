/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The driver core's C interface: what the platforms (the Linux glue, the
 * host) and the tools need of the core, and the facts that each platform
 * turns into its own kernel records. The core's own header stays private
 * to driver/.
 */
#ifndef BATTCT_CORE_H
#define BATTCT_CORE_H

#include "battct/battct_types.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/pavex_log.h"

BATTCT_EXTERN_C_BEGIN

struct attribute_group;
struct device;
struct device_attribute;
struct platform_device;
struct platform_driver;

#define SH_BATTCT_MODULE_NAME "pavex_sh366003_battct"
#define SH_BATTCT_MODULE_DESCRIPTION "sh366003 battct ic"
#define SH_BATTCT_MODULE_LICENSE "GPL v2"
#define SH_BATTCT_DRIVER_NAME "sinowealth,sh366003"
#define SH_BATTCT_LOG_TAG "sh3603"

/*
 * Attempts of a property request; a reader logs its failure only after the
 * last. Tools that replay the log fail that many calls.
 */
#define SH_BATTCT_GLINK_ATTEMPTS 5

/**
 * SH_BATTCT_COMPATIBLES() - The device-tree compatible strings, in match-table order.
 * @X: macro applied to each string.
 *
 * Which one matched has no effect.
 */
#define SH_BATTCT_COMPATIBLES(X)        \
	X("sinowealth,sh366003")        \
	X("auxsinowealth,sh366003")

/**
 * SH_BATTCT_SYSFS_FILES() - The attribute files, in table order.
 * @X: macro applied to each row: file name, mode and id (the sh_sysfs_type
 *     enumerator without its SH_SYSFS_ prefix).
 *
 * Files that the owner may write take the write handler. The core's lookup
 * takes the first row whose name the accessed name begins: "actsig" must
 * precede "actsig_lock".
 */
#define SH_BATTCT_SYSFS_FILES(X)                    \
	X(ic_type, 0444, IC_TYPE)                   \
	X(uid, 0444, UID)                           \
	X(batt_type, 0444, BATT_TYPE)               \
	X(sn, 0644, BATT_SN)                        \
	X(auth, 0444, AUTH)                         \
	X(actsig, 0644, ACT_SIG)                    \
	X(org_spar, 0644, SPAR_CK)                  \
	X(actsig_lock, 0644, ACT_LOCK)

/*
 * An "actsig" write of up to this many bytes is a number, from 0 to the
 * maximum; from there on a signature.
 */
#define SH_BATTCT_ACT_SIG_NUM_LEN 3
#define SH_BATTCT_ACT_SIG_NUM_MAX 64
/* The characters of a serial number's text, which an "sn" write must hold to be packed. */
#define SH_BATTCT_SN_TEXT_LEN 16

/*
 * A row's write handler, SH_BATTCT_STORE_ and its mode pasted: a mode that
 * the list does not use fails to build.
 */
#define SH_BATTCT_STORE_0444 NULL
#define SH_BATTCT_STORE_0644 sh_battct_sysfs_store

/**
 * SH_BATTCT_CHECKER_OPS() - The checker's operations that the registration
 *			     fills, in the order of their slots in struct
 *			     batt_ct_ops.
 * @X: macro applied to each slot's name.
 *
 * The table's last slot, power_down, is not among them: the driver leaves it
 * null. Tools name an operation by its slot.
 */
#define SH_BATTCT_CHECKER_OPS(X)        \
	X(get_ic_type)                  \
	X(get_ic_uuid)                  \
	X(get_batt_type)                \
	X(get_batt_sn)                  \
	X(prepare)                      \
	X(certification)                \
	X(set_act_signature)            \
	X(set_batt_safe_info)           \
	X(get_batt_safe_info)

#define SH_BATTCT_COUNT_ROW(...) + 1
#define SH_BATTCT_COMPATIBLE_NUM (0 SH_BATTCT_COMPATIBLES(SH_BATTCT_COUNT_ROW))
#define SH_SYSFS_ATTR_NUM (0 SH_BATTCT_SYSFS_FILES(SH_BATTCT_COUNT_ROW))
#define SH_BATTCT_CHECKER_OP_NUM (0 SH_BATTCT_CHECKER_OPS(SH_BATTCT_COUNT_ROW))

/**
 * sh_battct_filled_ops() - The operations whose slots a table fills.
 * @ops: the table.
 *
 * Return: the number of SH_BATTCT_CHECKER_OPS slots that are not null.
 */
static inline int sh_battct_filled_ops(struct batt_ct_ops ops)
{
#define SH_BATTCT_FILLED_OP(slot) + !!ops.slot
	return 0 SH_BATTCT_CHECKER_OPS(SH_BATTCT_FILLED_OP);
#undef SH_BATTCT_FILLED_OP
}

/**
 * sh_battct_init() - Module entry: register sh_battct_driver.
 *
 * Context: Process context; may sleep.
 * Return: 0, or the registration's -errno.
 */
int sh_battct_init(void);

/**
 * sh_battct_exit() - Module exit: unregister sh_battct_driver.
 *
 * Context: Process context; may sleep.
 */
void sh_battct_exit(void);

/**
 * sh_battct_probe() - Set up a device: its record, read from the device
 *		       tree, enrolled with the checker, and its files.
 * @pdev: the device being bound.
 *
 * The IC is not examined here: the checker's call-back does that. Failing to
 * create the files is logged and does not fail the probe.
 *
 * Context: Driver-binding context; may sleep.
 * Return: 0; -ENODEV without a device-tree node, -ENOMEM without memory for
 * the record, -EPERM for a "role" other than 0 or 1.
 */
int sh_battct_probe(struct platform_device *pdev);

/**
 * sh_battct_remove() - Tear a device down: withdraw it from the checker,
 *			remove its files, then free its record.
 * @pdev: the device being unbound.
 *
 * Context: Driver-binding context; may sleep.
 * Return: 0, or -ENODEV for a device without a record.
 */
int sh_battct_remove(struct platform_device *pdev);

/**
 * sh_battct_sysfs_show() - Read handler of every attribute file.
 * @dev: the device.
 * @attr: the file's attribute.
 * @buf: the page to fill.
 *
 * Every read fetches afresh from the coprocessor; batt_type is derived
 * from the cached serial number, fetched first when it is not cached. A
 * failed fetch still fills the page, with a short failure text.
 *
 * Context: Process context; may sleep.
 * Return: the number of bytes placed in @buf; -EINVAL for a device without
 * a record or a file not in the table, or a negative error when the page
 * cannot be formatted.
 */
ssize_t sh_battct_sysfs_show(struct device *dev, struct device_attribute *attr, char *buf);

/**
 * sh_battct_sysfs_store() - Write handler of the owner-writable files.
 * @dev: the device.
 * @attr: the file's attribute.
 * @buf: the written text, zero-terminated behind @count.
 * @count: the length of the text.
 *
 * The text is validated and logged, and the change refused: nothing reaches
 * the IC.
 *
 * Context: Process context; may sleep.
 * Return: @count, or -EINVAL for a device without a record.
 */
ssize_t sh_battct_sysfs_store(struct device *dev, struct device_attribute *attr, const char *buf,
			      size_t count);

/*
 * Kernel records that each platform defines from the lists above, the way a
 * kernel driver declares them: sh_battct_driver (name SH_BATTCT_DRIVER_NAME,
 * the match table of SH_BATTCT_COMPATIBLES, probe and remove above) and the
 * unnamed group of the SH_BATTCT_SYSFS_FILES files.
 */
extern struct platform_driver sh_battct_driver;
extern const struct attribute_group g_sh_sysfs_attr_group;

/* The driver's log tag; a line is emitted only while its level bit is set. */
extern struct pavex_log_tag g_sh_log_tag;

BATTCT_EXTERN_C_END

#endif /* BATTCT_CORE_H */
