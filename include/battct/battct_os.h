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

#include "battct/battct_types.h"
#include "battct_os_sizes.h"

BATTCT_EXTERN_C_BEGIN

struct attribute_group;
struct device;
struct device_attribute;
struct device_node;
struct platform_device;
struct platform_driver;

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
/*
 * Driver data is published with release and read with acquire: probe stores
 * the record last, while the attribute files and the checker can already
 * call in, and a caller that sees the pointer must see the record filled.
 */
void *battct_os_get_drvdata(struct device *dev);
void battct_os_set_drvdata(struct device *dev, void *data);
/* The driver data of the platform device's own device, in one call. */
void *battct_os_platform_get_drvdata(struct platform_device *pdev);

/*
 * A sleeping lock, laid out by the kernel (or host) that the core is built
 * for: battct_os_sizes.h is generated at build time from that platform's
 * own structures, so the core reserves exactly what they take.
 */
struct battct_os_mutex {
	unsigned char opaque[BATTCT_OS_MUTEX_SIZE] __attribute__((aligned(BATTCT_OS_MUTEX_ALIGN)));
};

/*
 * The lock-validator class of the locks initialised at one place of the
 * code, as a static key per mutex_init call site gives in C. Only ever a
 * static object.
 */
struct battct_os_lock_key {
	unsigned char opaque[BATTCT_OS_LOCK_KEY_SIZE] __attribute__((aligned(BATTCT_OS_LOCK_KEY_ALIGN)));
};

/* Process context; lock may sleep. name and key describe the init site. */
void battct_os_mutex_init(struct battct_os_mutex *m, const char *name, struct battct_os_lock_key *key);
void battct_os_mutex_destroy(struct battct_os_mutex *m);
void battct_os_mutex_lock(struct battct_os_mutex *m);
void battct_os_mutex_unlock(struct battct_os_mutex *m);

/*
 * Bit nr of a word of the core's used as a flag that others wait on, as the
 * kernel's bit locks and bit wait queues do. Setting returns the old value
 * and orders as a lock; clearing orders as an unlock and wakes the waiters.
 * Any context; waiting may sleep (process context).
 */
bool battct_os_test_and_set_bit_lock(unsigned int nr, unsigned long *word);
void battct_os_clear_bit_unlock_and_wake(unsigned int nr, unsigned long *word);
void battct_os_wait_on_bit(unsigned int nr, unsigned long *word);

/* Size of the page that a show handler fills. */
#define BATTCT_OS_PAGE_SIZE 4096

/* Name of the file that a handler was called for. Any context. */
const char *battct_os_attr_name(const struct device_attribute *attr);

/* Creates the group's files on the device. May sleep. */
int battct_os_sysfs_create_group(struct device *dev, const struct attribute_group *grp);
/* Removes them; returns once no handler of them runs. May sleep. */
void battct_os_sysfs_remove_group(struct device *dev, const struct attribute_group *grp);

/* Registers the driver; matching devices probe. May sleep. */
int battct_os_platform_driver_register(struct platform_driver *drv);
/* Unregisters it; bound devices are removed first. May sleep. */
void battct_os_platform_driver_unregister(struct platform_driver *drv);

BATTCT_EXTERN_C_END

#endif /* BATTCT_OS_H */
