// SPDX-License-Identifier: GPL-2.0
/*
 * Linux glue of the SH366003 battery-authentication driver: the kernel
 * services that the C++ core calls, and the kernel records (platform
 * driver, match table, attribute files) declared from the core's lists.
 */
#include <linux/bitops.h>
#include <linux/build_bug.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include <linux/wait_bit.h>

#include "battct/battct_core.h"
#include "battct/battct_errno.h"
#include "battct/battct_os.h"

// Adapts calls in both directions between the kernel and the core. Loading the module runs the
// build-time checks and enters the core through sh_battct_init; the platform bus then reaches the
// core's probe and remove through sh_battct_driver, and sysfs reaches its handlers through the
// attribute table. The core calls back through the battct_os_ functions, which keep no state of
// their own, so the kernel's context rules apply to their callers: allocation, msleep, mutex_lock
// and the bit wait may sleep.
void battct_os_log(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	// %pV expands the caller's format and arguments inside one printk, so a message stays one
	// record; args must live until that call returns.
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level == BATTCT_OS_LOG_ERR)
		pr_err("%pV", &vaf);
	else
		pr_info("%pV", &vaf);
	va_end(args);
}

void *battct_os_kzalloc(size_t size)
{
	// A size of 0 gives ZERO_SIZE_PTR, which is not null and which kfree accepts.
	return kzalloc(size, GFP_KERNEL);
}

void battct_os_kfree(const void *ptr)
{
	kfree(ptr);
}

void battct_os_msleep(unsigned int ms)
{
	msleep(ms);
}

int battct_os_kstrtoll(const char *s, unsigned int base, long long *res)
{
	return kstrtoll(s, base, res);
}

struct device *battct_os_pdev_dev(struct platform_device *pdev)
{
	return &pdev->dev;
}

struct device_node *battct_os_pdev_of_node(struct platform_device *pdev)
{
	return pdev->dev.of_node;
}

void *battct_os_get_drvdata(struct device *dev)
{
	/* Pairs with the release in battct_os_set_drvdata: the record is seen filled. */
	return smp_load_acquire(&dev->driver_data);
}

void battct_os_set_drvdata(struct device *dev, void *data)
{
	/* Probe stores the record last: everything before is published with it. */
	smp_store_release(&dev->driver_data, data);
}

void *battct_os_platform_get_drvdata(struct platform_device *pdev)
{
	/* As battct_os_get_drvdata, on the platform device's own device. */
	return smp_load_acquire(&pdev->dev.driver_data);
}

/* The core's storage is generated from this kernel's own structures. */
static struct mutex *battct_mutex(struct battct_os_mutex *m)
{
	// The cast below is sound only if the generated sizes match this kernel's configuration; a
	// stale header stops the build.
	BUILD_BUG_ON(sizeof(struct mutex) != sizeof(struct battct_os_mutex));
	BUILD_BUG_ON(__alignof__(struct mutex) != __alignof__(struct battct_os_mutex));
	return (struct mutex *)m->opaque;
}

void battct_os_mutex_init(struct battct_os_mutex *m, const char *name,
			  struct battct_os_lock_key *key)
{
	// Larger storage is allowed here: without lockdep the key has size 0 and its storage 1, so 0 >
	// 1 passes where a test for equality would fail.
	BUILD_BUG_ON(sizeof(struct lock_class_key) > sizeof(struct battct_os_lock_key));
	BUILD_BUG_ON(__alignof__(struct lock_class_key) > __alignof__(struct battct_os_lock_key));
	// The mutex_init macro would create one static key here and put all mutexes in one lockdep
	// class; passing the caller's key keeps the classes apart.
	__mutex_init(battct_mutex(m), name, (struct lock_class_key *)key->opaque);
}

void battct_os_mutex_destroy(struct battct_os_mutex *m)
{
	mutex_destroy(battct_mutex(m));
}

void battct_os_mutex_lock(struct battct_os_mutex *m)
{
	mutex_lock(battct_mutex(m));
}

void battct_os_mutex_unlock(struct battct_os_mutex *m)
{
	mutex_unlock(battct_mutex(m));
}

bool battct_os_test_and_set_bit_lock(unsigned int nr, unsigned long *word)
{
	// Returns the old bit: false means the caller now holds it, true that it was already held.
	return test_and_set_bit_lock(nr, word);
}

void battct_os_clear_bit_unlock_and_wake(unsigned int nr, unsigned long *word)
{
	clear_and_wake_up_bit(nr, word);
}

void battct_os_wait_on_bit(unsigned int nr, unsigned long *word)
{
	// The kernel takes the word first. No signal ends this wait, so there is no result to pass on;
	// returning does not claim the bit.
	wait_on_bit(word, nr, TASK_UNINTERRUPTIBLE);
}

const char *battct_os_attr_name(const struct device_attribute *attr)
{
	return attr->attr.name;
}

int battct_os_sysfs_create_group(struct device *dev, const struct attribute_group *grp)
{
	return sysfs_create_group(&dev->kobj, grp);
}

void battct_os_sysfs_remove_group(struct device *dev, const struct attribute_group *grp)
{
	// Waits for running handlers of these files, so a caller must not hold a lock that they take.
	sysfs_remove_group(&dev->kobj, grp);
}

int battct_os_platform_driver_register(struct platform_driver *drv)
{
	// May probe matching devices before it returns, so what probe needs must be ready by then.
	return platform_driver_register(drv);
}

void battct_os_platform_driver_unregister(struct platform_driver *drv)
{
	platform_driver_unregister(drv);
}

/* ---- kernel records, from the core's lists ---------------------------------- */

#define SH_BATTCT_OF_ID(compat) { .compatible = compat },
static const struct of_device_id sh_battct_match_table[] = {
	SH_BATTCT_COMPATIBLES(SH_BATTCT_OF_ID)
	{}
};

/* Each row's device_attribute is a compound literal: at file scope, a static object. */
#define SH_BATTCT_ATTR(name, mode, id)                                                   \
	(&((struct device_attribute)__ATTR(name, mode, sh_battct_sysfs_show,             \
					   SH_BATTCT_STORE_##mode)).attr),
static struct attribute *g_sh_sysfs_attrs[] = {
	SH_BATTCT_SYSFS_FILES(SH_BATTCT_ATTR)
	NULL
};

// With no group name, the files appear directly in the device's directory.
const struct attribute_group g_sh_sysfs_attr_group = {
	.attrs = g_sh_sysfs_attrs,
};

struct platform_driver sh_battct_driver = {
	.probe = sh_battct_probe,
	.remove = sh_battct_remove,
	.driver = {
		.name = SH_BATTCT_DRIVER_NAME,
		.of_match_table = sh_battct_match_table,
	},
};

static int __init sh_battct_linux_init(void)
{
	// The extra entry is the terminator that ends the kernel's walk of each table.
	BUILD_BUG_ON(ARRAY_SIZE(sh_battct_match_table) != SH_BATTCT_COMPATIBLE_NUM + 1);
	BUILD_BUG_ON(ARRAY_SIZE(g_sh_sysfs_attrs) != SH_SYSFS_ATTR_NUM + 1);
	// The core's error codes reach the kernel untranslated, so the values must agree.
	BUILD_BUG_ON(BATTCT_EPERM != EPERM || BATTCT_ENXIO != ENXIO || BATTCT_ENOMEM != ENOMEM ||
		     BATTCT_ENODEV != ENODEV || BATTCT_EINVAL != EINVAL);
	return sh_battct_init();
}

static void __exit sh_battct_linux_exit(void)
{
	sh_battct_exit();
}

module_init(sh_battct_linux_init);
module_exit(sh_battct_linux_exit);

MODULE_DESCRIPTION(SH_BATTCT_MODULE_DESCRIPTION);
MODULE_LICENSE(SH_BATTCT_MODULE_LICENSE);
