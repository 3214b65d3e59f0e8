// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the battery-authentication checker: the IC list in enrolment
 * order, each node's operation table from its last successful registration,
 * and a withdrawal that waits for the node's calls in flight.
 *
 * Tests play the checker through debugfs, in pavex_batt_aut_checker/:
 *   list  the devices of the enrolled nodes, one name per line
 *   ctl   write one request, then read its answer from the same open file:
 *         "register NODE"        -> "ret=R slots=N"
 *         "OP NODE [ARG [VALUE]]" -> "ret=R len=N data=HEX|null verdict=V value=V"
 *         OP names an operation by its slot (SH_BATTCT_CHECKER_OPS); ARG
 *         is the res_type of prepare and set_act_signature or the selector
 *         of the safe-info calls, VALUE what set_batt_safe_info gets by
 *         pointer. Every call starts from a null batt_res, the verdict
 *         KEY_NOT_READ and the value 2147483647; data shows the bytes that
 *         the returned pointer (or batt_res) designates, read right after
 *         the call. The write fails with -ENOENT for a device without
 *         enrolled node or, for an operation, without a table from a
 *         successful registration.
 *   in_flight  registrations and operations running now, of every node
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/rwsem.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/stringify.h>

#include "battct/battct_checker_withdraw.h"
#include "battct/battct_core.h"

/*
 * Lock order: checker_lock (the list), then a node's calls, then its
 * ops_lock. A call-back or operation holds calls shared from before the
 * list lock is let go until it ends; the withdrawal, once it has unlisted
 * the node, takes calls exclusive, so it frees the node only after the
 * last call of it has ended.
 */
struct checker_node {
	struct list_head link;
	struct batt_ct_ops_list *entry;
	struct rw_semaphore calls;
	struct mutex ops_lock; /* guards ops and has_ops */
	struct batt_ct_ops ops;
	bool has_ops;
};

static DEFINE_MUTEX(checker_lock);
static LIST_HEAD(checker_nodes);
static struct dentry *checker_dir;
static atomic_t checker_in_flight = ATOMIC_INIT(0);

static struct checker_node *checker_find_locked(const struct batt_ct_ops_list *entry)
{
	struct checker_node *node;

	list_for_each_entry(node, &checker_nodes, link)
		if (node->entry == entry)
			return node;
	return NULL;
}

/**
 * add_to_aut_ic_list() - Enrol an IC's node at the end of the list.
 * @entry: the node.
 *
 * The stand-in calls the node back only when a test asks for it, through
 * debugfs.
 *
 * Context: Process context; may sleep.
 * Return: 0; -EINVAL for a null @entry, -ENOMEM, or -EEXIST for a node that
 * is enrolled already.
 */
int add_to_aut_ic_list(struct batt_ct_ops_list *entry)
{
	struct checker_node *node;

	if (!entry)
		return -EINVAL;
	node = kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	node->entry = entry;
	init_rwsem(&node->calls);
	mutex_init(&node->ops_lock);
	mutex_lock(&checker_lock);
	if (checker_find_locked(entry)) {
		mutex_unlock(&checker_lock);
		kfree(node);
		return -EEXIST;
	}
	list_add_tail(&node->link, &checker_nodes);
	mutex_unlock(&checker_lock);
	return 0;
}
EXPORT_SYMBOL(add_to_aut_ic_list);

/**
 * del_from_aut_ic_list() - Withdraw an enrolled node.
 * @entry: the node; one that is not enrolled is ignored.
 *
 * Unlists the node, then waits for its call-back or operation in flight, if
 * any, before freeing the stand-in's record of it.
 *
 * Context: Process context; may sleep.
 */
void del_from_aut_ic_list(struct batt_ct_ops_list *entry)
{
	struct checker_node *node;

	mutex_lock(&checker_lock);
	node = checker_find_locked(entry);
	/* Unlisted first, so that no new call reaches the node. */
	if (node)
		list_del(&node->link);
	mutex_unlock(&checker_lock);
	if (!node)
		return;
	down_write(&node->calls);
	up_write(&node->calls);
	mutex_destroy(&node->ops_lock);
	kfree(node);
}
EXPORT_SYMBOL(del_from_aut_ic_list);

static struct checker_node *checker_find_dev_locked(const char *name)
{
	struct checker_node *node;

	list_for_each_entry(node, &checker_nodes, link)
		if (node->entry->ic_dev && !strcmp(dev_name(&node->entry->ic_dev->dev), name))
			return node;
	return NULL;
}

/* A call of node begins while checker_lock is held and ends without it. */
static void checker_begin_locked(struct checker_node *node)
{
	down_read(&node->calls);
	atomic_inc(&checker_in_flight);
	mutex_unlock(&checker_lock);
}

static void checker_end(struct checker_node *node)
{
	atomic_dec(&checker_in_flight);
	up_read(&node->calls);
}

/* Runs a registration; called with checker_lock held, returns without it. */
static int checker_register_locked(struct checker_node *node, char *out, size_t size)
{
	struct batt_ct_ops ops = {};
	int ret = -EINVAL;

	checker_begin_locked(node);
	if (node->entry->ct_ops_register)
		ret = node->entry->ct_ops_register(node->entry->ic_dev, &ops);
	/* A failed registration keeps the table of an earlier one. */
	if (ret == 0) {
		mutex_lock(&node->ops_lock);
		node->ops = ops;
		node->has_ops = true;
		mutex_unlock(&node->ops_lock);
	}
	checker_end(node);
	return scnprintf(out, size, "ret=%d slots=%d\n", ret,
			 sh_battct_filled_ops(ops) + !!ops.power_down);
}

/* What one operation call hands back, as the answer shows it. */
struct checker_answer {
	int ret;
	const u8 *data;
	u32 len;
	enum key_cr verdict;
	s32 value;
};

/* The operations that a request names, by their slots. */
#define CHECKER_OP_ID(slot) CHECKER_OP_##slot,
enum checker_op {
	SH_BATTCT_CHECKER_OPS(CHECKER_OP_ID)
};

#define CHECKER_OP_NAME(slot) __stringify(slot),
static const char *const checker_op_names[] = {
	SH_BATTCT_CHECKER_OPS(CHECKER_OP_NAME)
};

/* Calls an operation of a table that fills every operation's slot. */
static int checker_call(const struct batt_ct_ops *ops, struct platform_device *pdev,
			const char *name, s32 arg, s32 value, struct checker_answer *a)
{
	int op = match_string(checker_op_names, ARRAY_SIZE(checker_op_names), name);
	struct batt_res res = {};

	if (op < 0 || sh_battct_filled_ops(*ops) != SH_BATTCT_CHECKER_OP_NUM)
		return -EOPNOTSUPP;
	a->verdict = KEY_NOT_READ;
	a->value = 2147483647;
	switch (op) {
	case CHECKER_OP_get_ic_type:
		a->ret = ops->get_ic_type(pdev);
		break;
	case CHECKER_OP_get_ic_uuid:
		a->ret = ops->get_ic_uuid(pdev, &a->data, &a->len);
		break;
	case CHECKER_OP_get_batt_type:
		a->ret = ops->get_batt_type(pdev, &a->data, &a->len);
		break;
	case CHECKER_OP_get_batt_sn:
		a->ret = ops->get_batt_sn(pdev, &res, &a->data, &a->len);
		break;
	case CHECKER_OP_prepare:
		a->ret = ops->prepare(pdev, arg, &res);
		a->data = res.data;
		a->len = res.len;
		break;
	case CHECKER_OP_certification:
		a->ret = ops->certification(pdev, &res, &a->verdict);
		break;
	case CHECKER_OP_set_act_signature:
		a->ret = ops->set_act_signature(pdev, arg, &res);
		break;
	case CHECKER_OP_set_batt_safe_info:
		a->value = value;
		a->ret = ops->set_batt_safe_info(pdev, arg, &a->value);
		break;
	case CHECKER_OP_get_batt_safe_info:
		a->ret = ops->get_batt_safe_info(pdev, arg, &a->value);
		break;
	}
	return 0;
}

/* Runs an operation; called with checker_lock held, returns without it. */
static int checker_op_locked(struct checker_node *node, const char *op, s32 arg, s32 value,
			     char *out, size_t size)
{
	struct batt_ct_ops ops;
	struct checker_answer a = {};
	bool has_ops;
	int err, len = 0;
	u32 i;

	checker_begin_locked(node);
	mutex_lock(&node->ops_lock);
	ops = node->ops;
	has_ops = node->has_ops;
	mutex_unlock(&node->ops_lock);
	err = has_ops ? checker_call(&ops, node->entry->ic_dev, op, arg, value, &a) : -ENOENT;
	/* The bytes are read while the call still counts as in flight. */
	if (!err) {
		len = scnprintf(out, size, "ret=%d len=%u data=%s", a.ret, a.len,
				a.data ? "" : "null");
		if (a.data && 2 * (size_t)a.len + 64 > size - len)
			err = -E2BIG;
		for (i = 0; !err && a.data && i < a.len; i++) {
			/*
			 * Without the driver's lock, as the checker copies:
			 * a read of the value meanwhile may rewrite the byte.
			 */
			u8 byte = data_race(a.data[i]);

			len += scnprintf(out + len, size - len, "%02X", byte);
		}
		len += scnprintf(out + len, size - len, " verdict=%d value=%d\n", a.verdict,
				 a.value);
	}
	checker_end(node);
	return err ? err : len;
}

/* Runs a request written to ctl; the answer replaces it in buf. */
static int checker_request(char *buf, size_t size)
{
	char cmd[32], name[64];
	s32 arg = 0, value = 0;
	struct checker_node *node;

	if (sscanf(buf, "%31s %63s %d %d", cmd, name, &arg, &value) < 2)
		return -EINVAL;
	mutex_lock(&checker_lock);
	node = checker_find_dev_locked(name);
	if (!node) {
		mutex_unlock(&checker_lock);
		return -ENOENT;
	}
	/* Both let go of checker_lock once they hold the node's calls. */
	if (!strcmp(cmd, "register"))
		return checker_register_locked(node, buf, size);
	return checker_op_locked(node, cmd, arg, value, buf, size);
}

static ssize_t checker_ctl_write(struct file *file, const char __user *ubuf, size_t count,
				 loff_t *ppos)
{
	char *buf;
	int len;

	buf = simple_transaction_get(file, ubuf, count);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	len = checker_request(buf, SIMPLE_TRANSACTION_LIMIT);
	if (len < 0)
		return len;
	simple_transaction_set(file, len);
	return count;
}

static const struct file_operations checker_ctl_fops = {
	.owner = THIS_MODULE,
	.write = checker_ctl_write,
	.read = simple_transaction_read,
	.release = simple_transaction_release,
	.llseek = default_llseek,
};

static int checker_list_show(struct seq_file *s, void *unused)
{
	struct checker_node *node;

	mutex_lock(&checker_lock);
	list_for_each_entry(node, &checker_nodes, link) {
		struct platform_device *pdev = node->entry->ic_dev;

		seq_printf(s, "%s\n", pdev ? dev_name(&pdev->dev) : "");
	}
	mutex_unlock(&checker_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(checker_list);

static int checker_in_flight_get(void *data, u64 *val)
{
	*val = atomic_read(&checker_in_flight);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(checker_in_flight_fops, checker_in_flight_get, NULL, "%llu\n");

static int __init checker_init(void)
{
	checker_dir = debugfs_create_dir("pavex_batt_aut_checker", NULL);
	debugfs_create_file("list", 0400, checker_dir, NULL, &checker_list_fops);
	debugfs_create_file("ctl", 0600, checker_dir, NULL, &checker_ctl_fops);
	debugfs_create_file_unsafe("in_flight", 0400, checker_dir, NULL, &checker_in_flight_fops);
	return 0;
}

static void __exit checker_exit(void)
{
	struct checker_node *node, *next;

	debugfs_remove(checker_dir);
	/* Nodes that their drivers never withdrew; nothing calls them any more. */
	list_for_each_entry_safe(node, next, &checker_nodes, link) {
		mutex_destroy(&node->ops_lock);
		kfree(node);
	}
}

module_init(checker_init);
module_exit(checker_exit);

MODULE_DESCRIPTION("battery-authentication checker (stand-in)");
MODULE_LICENSE("GPL v2");
