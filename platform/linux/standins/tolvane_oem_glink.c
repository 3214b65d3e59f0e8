// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the OEM glink property service: one record per certification
 * property (both role entries), all zero at load, with failure budgets and
 * call counters.
 *
 * Tests drive it through debugfs, in tolvane_oem_glink/:
 *   ID/record  the record answered for property ID (decimal), as raw bytes;
 *              a write replaces the bytes at its offset, so one role's entry
 *              can be set alone
 *   ID/fail    write "COUNT [RET]": the next COUNT calls of ID fail with RET
 *              (default BATTCT_GLINK_DEFAULT_FAILURE); read: what is left
 *              of the budget
 *   ID/calls   calls of ID so far, failed ones included
 *   fail       as ID/fail, for a call of any property; a property's own
 *              budget is spent first
 *   calls      every call so far, unknown ids included
 *   hold       write 1: every call waits, already counted, until 0 is
 *              written; read: whether calls are held
 *   latency_us each call takes this long before it answers (default 0), as
 *              a round trip to the coprocessor does
 */
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "battct/battct_standins.h"
#include "outside/tolvane_oem_glink.h"

struct glink_budget {
	unsigned int count;
	int ret;
};

struct glink_prop {
	enum tolvane_glink_oem_property_id id;
	size_t size;
	u8 record[sizeof(struct batt_ct_act_sign_resp)]; /* the largest */
	struct glink_budget fail;
	u64 calls;
};

#define GLINK_PROP(prop_id, resp) { .id = (prop_id), .size = sizeof(struct resp) }

static struct glink_prop glink_props[] = {
	GLINK_PROP(BATTERY_OEM_CT_IC_TYPE, batt_ct_ic_type_resp),
	GLINK_PROP(BATTERY_OEM_CT_SN, batt_ct_sn_resp),
	GLINK_PROP(BATTERY_OEM_CT_UID, batt_ct_uid_resp),
	GLINK_PROP(BATTERY_OEM_CT_ACT_SIGN, batt_ct_act_sign_resp),
	GLINK_PROP(BATTERY_OEM_CT_ORIGINAL_MARK, batt_ct_original_mark_resp),
	GLINK_PROP(BATTERY_OEM_CT_AUTH, batt_ct_auth_resp),
	GLINK_PROP(BATTERY_OEM_CT_ACT_LOCK, batt_ct_actsign_lock_resp),
};

/* Guards the records, budgets, counters and the latency. */
static DEFINE_MUTEX(glink_lock);
static struct glink_budget glink_fail_all;
static u64 glink_calls;
static u32 glink_latency_us;
static struct dentry *glink_dir;

/* Calls wait on glink_released while glink_held is set. */
static bool glink_held;
static DECLARE_WAIT_QUEUE_HEAD(glink_released);

static struct glink_prop *glink_find_locked(enum tolvane_glink_oem_property_id prop_id)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(glink_props); i++)
		if (glink_props[i].id == prop_id)
			return &glink_props[i];
	return NULL;
}

/* Takes one failure from the budget; false when it is spent. */
static bool glink_budget_take(struct glink_budget *b, int *ret)
{
	if (!b->count)
		return false;
	b->count--;
	*ret = b->ret;
	return true;
}

/**
 * tolvane_oem_glink_oem_get_prop() - Answer a property with its record.
 * @prop_id: the property: one of the seven certification properties.
 * @buf: receives the record.
 * @size: the size of the record; it must be the property's.
 *
 * Counts the call, waits while calls are held and for the latency, then
 * spends a failure of the property's budget, or else of the budget for any
 * property, before it answers.
 *
 * Context: Process context; may sleep.
 * Return: 0 with the record copied to @buf; -EINVAL for another property, a
 * null @buf or a wrong @size; -EINTR when the caller is killed while held;
 * or the budget's failure (default BATTCT_GLINK_DEFAULT_FAILURE), with @buf
 * untouched.
 */
int tolvane_oem_glink_oem_get_prop(enum tolvane_glink_oem_property_id prop_id, void *buf,
				   size_t size)
{
	struct glink_prop *prop;
	u32 latency_us;
	int ret = 0;

	/* Counted as it starts, so that a held call shows. */
	mutex_lock(&glink_lock);
	glink_calls++;
	prop = glink_find_locked(prop_id);
	if (prop)
		prop->calls++;
	latency_us = glink_latency_us;
	mutex_unlock(&glink_lock);
	if (!prop || !buf || size != prop->size)
		return -EINVAL;

	/* The round trip, outside the lock so that concurrent calls overlap. */
	if (wait_event_killable(glink_released, !READ_ONCE(glink_held)))
		return -EINTR;
	if (latency_us)
		usleep_range(latency_us, latency_us);

	mutex_lock(&glink_lock);
	if (!glink_budget_take(&prop->fail, &ret) && !glink_budget_take(&glink_fail_all, &ret))
		memcpy(buf, prop->record, prop->size);
	mutex_unlock(&glink_lock);
	return ret;
}
EXPORT_SYMBOL(tolvane_oem_glink_oem_get_prop);

static ssize_t glink_record_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct glink_prop *prop = file->private_data;
	u8 copy[sizeof(prop->record)];

	mutex_lock(&glink_lock);
	memcpy(copy, prop->record, prop->size);
	mutex_unlock(&glink_lock);
	return simple_read_from_buffer(ubuf, count, ppos, copy, prop->size);
}

static ssize_t glink_record_write(struct file *file, const char __user *ubuf, size_t count,
				  loff_t *ppos)
{
	struct glink_prop *prop = file->private_data;
	u8 bytes[sizeof(prop->record)];
	loff_t pos = *ppos;

	if (pos < 0 || pos > prop->size || count > prop->size - pos)
		return -ENOSPC;
	if (copy_from_user(bytes, ubuf, count))
		return -EFAULT;
	mutex_lock(&glink_lock);
	memcpy(prop->record + pos, bytes, count);
	mutex_unlock(&glink_lock);
	*ppos = pos + count;
	return count;
}

static const struct file_operations glink_record_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = glink_record_read,
	.write = glink_record_write,
	.llseek = default_llseek,
};

static ssize_t glink_fail_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct glink_budget *b = file->private_data;
	char text[32];
	int len;

	mutex_lock(&glink_lock);
	len = scnprintf(text, sizeof(text), "%u %d\n", b->count, b->ret);
	mutex_unlock(&glink_lock);
	return simple_read_from_buffer(ubuf, count, ppos, text, len);
}

static ssize_t glink_fail_write(struct file *file, const char __user *ubuf, size_t count,
				loff_t *ppos)
{
	struct glink_budget *b = file->private_data;
	struct glink_budget set = { .ret = BATTCT_GLINK_DEFAULT_FAILURE };
	char text[32];

	if (count >= sizeof(text))
		return -EINVAL;
	if (copy_from_user(text, ubuf, count))
		return -EFAULT;
	text[count] = '\0';
	if (sscanf(text, "%u %d", &set.count, &set.ret) < 1)
		return -EINVAL;
	/* A new budget replaces what was left of the earlier one. */
	mutex_lock(&glink_lock);
	*b = set;
	mutex_unlock(&glink_lock);
	return count;
}

static const struct file_operations glink_fail_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = glink_fail_read,
	.write = glink_fail_write,
	.llseek = default_llseek,
};

static int glink_calls_get(void *data, u64 *val)
{
	mutex_lock(&glink_lock);
	*val = *(u64 *)data;
	mutex_unlock(&glink_lock);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(glink_calls_fops, glink_calls_get, NULL, "%llu\n");

static int glink_hold_get(void *data, u64 *val)
{
	*val = READ_ONCE(glink_held);
	return 0;
}

static int glink_hold_set(void *data, u64 val)
{
	WRITE_ONCE(glink_held, val != 0);
	if (!val)
		wake_up_all(&glink_released);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(glink_hold_fops, glink_hold_get, glink_hold_set, "%llu\n");

static int glink_latency_get(void *data, u64 *val)
{
	mutex_lock(&glink_lock);
	*val = glink_latency_us;
	mutex_unlock(&glink_lock);
	return 0;
}

static int glink_latency_set(void *data, u64 val)
{
	if (val > U32_MAX)
		return -EINVAL;
	mutex_lock(&glink_lock);
	glink_latency_us = val;
	mutex_unlock(&glink_lock);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(glink_latency_fops, glink_latency_get, glink_latency_set, "%llu\n");

static int __init glink_init(void)
{
	struct dentry *dir;
	char name[16];
	size_t i;

	glink_fail_all.ret = BATTCT_GLINK_DEFAULT_FAILURE;
	glink_dir = debugfs_create_dir("tolvane_oem_glink", NULL);
	debugfs_create_file("fail", 0600, glink_dir, &glink_fail_all, &glink_fail_fops);
	debugfs_create_file_unsafe("calls", 0400, glink_dir, &glink_calls, &glink_calls_fops);
	debugfs_create_file_unsafe("hold", 0600, glink_dir, NULL, &glink_hold_fops);
	debugfs_create_file_unsafe("latency_us", 0600, glink_dir, NULL, &glink_latency_fops);
	for (i = 0; i < ARRAY_SIZE(glink_props); i++) {
		struct glink_prop *prop = &glink_props[i];

		prop->fail.ret = BATTCT_GLINK_DEFAULT_FAILURE;
		snprintf(name, sizeof(name), "%u", prop->id);
		dir = debugfs_create_dir(name, glink_dir);
		debugfs_create_file_size("record", 0600, dir, prop, &glink_record_fops, prop->size);
		debugfs_create_file("fail", 0600, dir, &prop->fail, &glink_fail_fops);
		debugfs_create_file_unsafe("calls", 0400, dir, &prop->calls, &glink_calls_fops);
	}
	return 0;
}

static void __exit glink_exit(void)
{
	debugfs_remove(glink_dir);
}

module_init(glink_init);
module_exit(glink_exit);

MODULE_DESCRIPTION("OEM glink property service (stand-in)");
MODULE_LICENSE("GPL v2");
