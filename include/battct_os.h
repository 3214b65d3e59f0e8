/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel services used by the driver core.
 *
 * The core never includes a kernel header: every kernel object is an
 * incomplete type handed through these calls, and each platform (the Linux
 * glue, the host stand-in) implements them. Results are 0 or -errno.
 */
#ifndef BATTCT_OS_H
#define BATTCT_OS_H

#include "battct_types.h"

BATTCT_EXTERN_C_BEGIN

struct device;
struct device_attribute;
struct device_node;
struct platform_device;

/* Kernel log levels of the lines the driver emits. */
#define BATTCT_OS_LOG_ERR 3
#define BATTCT_OS_LOG_INFO 6

/* Emits one formatted line at a kernel log level. Any context. */
void battct_os_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Zero-filled allocation (GFP_KERNEL), or null. May sleep. */
void *battct_os_kzalloc(size_t size);
/* Releases what battct_os_kzalloc returned; null is ignored. Any context. */
void battct_os_kfree(const void *ptr);

/* Sleeps at least ms milliseconds. May sleep; process context. */
void battct_os_msleep(unsigned int ms);

/* The kernel's strict integer parser: 0, -EINVAL or -ERANGE. Any context. */
int battct_os_kstrtoll(const char *s, unsigned int base, long long *res);

/* Device accessors. Any context. */
struct device *battct_os_pdev_dev(struct platform_device *pdev);
struct device_node *battct_os_pdev_of_node(struct platform_device *pdev);
void *battct_os_get_drvdata(struct device *dev);
void battct_os_set_drvdata(struct device *dev, void *data);

/*
 * A sleeping lock. The storage is sized here and checked by each platform
 * against its own mutex, so the core never lays out the kernel's structure.
 */
#define BATTCT_OS_MUTEX_WORDS 16
struct battct_os_mutex {
	unsigned long long opaque[BATTCT_OS_MUTEX_WORDS];
};

/* Process context; lock may sleep. */
void battct_os_mutex_init(struct battct_os_mutex *m);
void battct_os_mutex_destroy(struct battct_os_mutex *m);
void battct_os_mutex_lock(struct battct_os_mutex *m);
void battct_os_mutex_unlock(struct battct_os_mutex *m);

/* A device attribute file as the core declares it. */
struct battct_os_attr {
	const char *name;
	uint16_t mode;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t count);
};

/* Size of the page that a show handler fills. */
#define BATTCT_OS_PAGE_SIZE 4096

/* An unnamed group: the files appear in the device's own directory. */
struct battct_os_attr_group {
	const char *name;
	const struct battct_os_attr *const *attrs; /* null-terminated */
};

/* Name of the file that a handler was called for. Any context. */
const char *battct_os_attr_name(const struct device_attribute *attr);

/* Creates the group's files on the device. May sleep. */
int battct_os_sysfs_create_group(struct device *dev, const struct battct_os_attr_group *grp);
/* Removes them; returns once no handler of them runs. May sleep. */
void battct_os_sysfs_remove_group(struct device *dev, const struct battct_os_attr_group *grp);

/* A platform driver matched on device-tree compatible strings. */
struct battct_os_platform_driver {
	const char *name;
	const char *const *of_compatible; /* ends with an empty string */
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
};

/* Registers the driver; matching devices probe. May sleep. */
int battct_os_platform_driver_register(const struct battct_os_platform_driver *drv);
/* Unregisters it; bound devices are removed first. May sleep. */
void battct_os_platform_driver_unregister(const struct battct_os_platform_driver *drv);

BATTCT_EXTERN_C_END

#endif /* BATTCT_OS_H */
