// SPDX-License-Identifier: GPL-2.0
/*
 * Linux glue of the SH366003 battery-authentication driver: the kernel
 * services that the C++ core calls, and the kernel records (platform driver,
 * match table, attribute files) built from the core's own tables.
 */
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "battct_os.h"
#include "sh366003_battct_info.h"

/* The core's C entry points and tables (its header is C++). */
int sh_battct_init(void);
void sh_battct_exit(void);
extern const struct battct_os_platform_driver sh_battct_driver;

void battct_os_log(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level == BATTCT_OS_LOG_ERR)
		printk(KERN_ERR "%pV", &vaf);
	else
		printk(KERN_INFO "%pV", &vaf);
	va_end(args);
}

void *battct_os_kzalloc(size_t size)
{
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
	return dev_get_drvdata(dev);
}

void battct_os_set_drvdata(struct device *dev, void *data)
{
	dev_set_drvdata(dev, data);
}

static struct mutex *battct_mutex(struct battct_os_mutex *m)
{
	BUILD_BUG_ON(sizeof(struct mutex) > sizeof(struct battct_os_mutex));
	BUILD_BUG_ON(__alignof__(struct mutex) > __alignof__(struct battct_os_mutex));
	return (struct mutex *)m->opaque;
}

void battct_os_mutex_init(struct battct_os_mutex *m)
{
	mutex_init(battct_mutex(m));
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

const char *battct_os_attr_name(const struct device_attribute *attr)
{
	return attr->attr.name;
}

/*
 * The kernel's attribute group for the core's one group, built when the
 * first device creates it and kept until module exit: every device shares
 * the same group, and its files refer to these records while they exist.
 */
static struct {
	struct mutex lock;
	const struct battct_os_attr_group *os;
	struct attribute_group grp;
	struct attribute **attrs;
	struct device_attribute *dattrs;
} battct_group = {
	.lock = __MUTEX_INITIALIZER(battct_group.lock),
};

static int battct_group_build_locked(const struct battct_os_attr_group *os)
{
	size_t i, n = 0;

	while (os->attrs[n])
		n++;
	battct_group.dattrs = kcalloc(n, sizeof(*battct_group.dattrs), GFP_KERNEL);
	battct_group.attrs = kcalloc(n + 1, sizeof(*battct_group.attrs), GFP_KERNEL);
	if (!battct_group.dattrs || !battct_group.attrs) {
		kfree(battct_group.dattrs);
		kfree(battct_group.attrs);
		battct_group.dattrs = NULL;
		battct_group.attrs = NULL;
		return -ENOMEM;
	}
	for (i = 0; i < n; i++) {
		struct device_attribute *da = &battct_group.dattrs[i];

		sysfs_attr_init(&da->attr);
		da->attr.name = os->attrs[i]->name;
		da->attr.mode = os->attrs[i]->mode;
		da->show = os->attrs[i]->show;
		da->store = os->attrs[i]->store;
		battct_group.attrs[i] = &da->attr;
	}
	battct_group.grp.name = os->name;
	battct_group.grp.attrs = battct_group.attrs;
	battct_group.os = os;
	return 0;
}

/* The kernel group of os, or null when another group was built already. */
static const struct attribute_group *battct_group_get(const struct battct_os_attr_group *os,
						      int *err)
{
	const struct attribute_group *grp = NULL;

	mutex_lock(&battct_group.lock);
	*err = battct_group.os ? 0 : battct_group_build_locked(os);
	if (!*err && battct_group.os == os)
		grp = &battct_group.grp;
	else if (!*err)
		*err = -EINVAL;
	mutex_unlock(&battct_group.lock);
	return grp;
}

int battct_os_sysfs_create_group(struct device *dev, const struct battct_os_attr_group *grp)
{
	const struct attribute_group *kgrp;
	int err;

	kgrp = battct_group_get(grp, &err);
	return kgrp ? sysfs_create_group(&dev->kobj, kgrp) : err;
}

void battct_os_sysfs_remove_group(struct device *dev, const struct battct_os_attr_group *grp)
{
	const struct attribute_group *kgrp;
	int err;

	kgrp = battct_group_get(grp, &err);
	if (kgrp)
		sysfs_remove_group(&dev->kobj, kgrp);
}

/* The kernel's platform driver for the core's one driver. */
static struct {
	const struct battct_os_platform_driver *os;
	struct platform_driver pdrv;
	struct of_device_id *match;
} battct_driver;

int battct_os_platform_driver_register(const struct battct_os_platform_driver *drv)
{
	size_t i, n = 0;
	int ret;

	if (battct_driver.os)
		return -EBUSY;
	while (drv->of_compatible[n][0])
		n++;
	/* The last entry stays zeroed: it ends the table. */
	battct_driver.match = kcalloc(n + 1, sizeof(*battct_driver.match), GFP_KERNEL);
	if (!battct_driver.match)
		return -ENOMEM;
	for (i = 0; i < n; i++) {
		if (strscpy(battct_driver.match[i].compatible, drv->of_compatible[i],
			    sizeof(battct_driver.match[i].compatible)) < 0) {
			kfree(battct_driver.match);
			return -EINVAL;
		}
	}
	battct_driver.pdrv = (struct platform_driver){
		.probe = drv->probe,
		.remove = drv->remove,
		.driver = {
			.name = drv->name,
			.of_match_table = battct_driver.match,
		},
	};
	ret = __platform_driver_register(&battct_driver.pdrv, THIS_MODULE);
	if (ret) {
		kfree(battct_driver.match);
		return ret;
	}
	battct_driver.os = drv;
	return 0;
}

void battct_os_platform_driver_unregister(const struct battct_os_platform_driver *drv)
{
	if (battct_driver.os != drv)
		return;
	platform_driver_unregister(&battct_driver.pdrv);
	kfree(battct_driver.match);
	battct_driver.os = NULL;
}

static int __init battct_linux_init(void)
{
	return sh_battct_init();
}

static void __exit battct_linux_exit(void)
{
	sh_battct_exit();
	kfree(battct_group.dattrs);
	kfree(battct_group.attrs);
}

module_init(battct_linux_init);
module_exit(battct_linux_exit);

MODULE_DESCRIPTION(SH_BATTCT_MODULE_DESCRIPTION);
MODULE_LICENSE(SH_BATTCT_MODULE_LICENSE);
