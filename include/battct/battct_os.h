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

/**
 * battct_os_log() - Emit one formatted line to the kernel log.
 * @level: BATTCT_OS_LOG_ERR or BATTCT_OS_LOG_INFO.
 * @fmt: printf format of the line, with its newline.
 *
 * Context: Any context.
 */
void battct_os_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/**
 * battct_os_kzalloc() - Allocate zero-filled memory (GFP_KERNEL).
 * @size: bytes to allocate.
 *
 * Context: Process context; may sleep.
 * Return: the memory, or null when none is available.
 */
void *battct_os_kzalloc(size_t size);

/**
 * battct_os_kfree() - Release memory from battct_os_kzalloc().
 * @ptr: the memory; null is ignored.
 *
 * Context: Any context.
 */
void battct_os_kfree(const void *ptr);

/**
 * battct_os_msleep() - Sleep for at least @ms milliseconds.
 * @ms: the time to sleep.
 *
 * Context: Process context; sleeps.
 */
void battct_os_msleep(unsigned int ms);

/**
 * battct_os_kstrtoll() - Parse a signed integer with the kernel's strict rules.
 * @s: the text: an optional sign, the digits and at most one newline behind
 *     them.
 * @base: the base, or 0 to take it from the prefix ("0x": 16, "0": 8, else 10).
 * @res: receives the value on success.
 *
 * Context: Any context.
 * Return: 0, -EINVAL for text that is not a number in @base, or -ERANGE for a
 * value outside long long.
 */
int battct_os_kstrtoll(const char *s, unsigned int base, long long *res);

/**
 * battct_os_pdev_dev() - The generic device of a platform device.
 * @pdev: the platform device.
 *
 * Context: Any context.
 * Return: the device embedded in @pdev.
 */
struct device *battct_os_pdev_dev(struct platform_device *pdev);

/**
 * battct_os_pdev_of_node() - The device-tree node of a platform device.
 * @pdev: the platform device.
 *
 * Context: Any context.
 * Return: the node, or null for a device not created from the device tree.
 */
struct device_node *battct_os_pdev_of_node(struct platform_device *pdev);

/**
 * battct_os_get_drvdata() - Read a device's driver data, with acquire.
 * @dev: the device.
 *
 * Probe stores the record last, while the attribute files and the checker
 * can already call in: a caller that sees the pointer must see the record
 * filled. Pairs with battct_os_set_drvdata().
 *
 * Context: Any context.
 * Return: the driver data, or null while none is stored.
 */
void *battct_os_get_drvdata(struct device *dev);

/**
 * battct_os_set_drvdata() - Publish a device's driver data, with release.
 * @dev: the device.
 * @data: the driver data, or null to withdraw it.
 *
 * Context: Any context.
 */
void battct_os_set_drvdata(struct device *dev, void *data);
/* The driver data of the platform device's own device, in one call. */
void *battct_os_platform_get_drvdata(struct platform_device *pdev);

/**
 * struct battct_os_mutex - A sleeping lock, laid out by the platform.
 * @opaque: storage of the platform's mutex.
 *
 * battct_os_sizes.h is generated at build time from the platform's own
 * structure (the kernel's, or the host's), so the core reserves exactly
 * what that takes.
 */
struct battct_os_mutex {
	unsigned char opaque[BATTCT_OS_MUTEX_SIZE] __attribute__((aligned(BATTCT_OS_MUTEX_ALIGN)));
};

/**
 * struct battct_os_lock_key - The lock-validator class of the locks
 *			       initialised at one place of the code.
 * @opaque: storage of the platform's lock class key.
 *
 * As a static key per mutex_init() call site gives in C. Only ever a static
 * object.
 */
struct battct_os_lock_key {
	unsigned char opaque[BATTCT_OS_LOCK_KEY_SIZE]
		__attribute__((aligned(BATTCT_OS_LOCK_KEY_ALIGN)));
};

/**
 * battct_os_mutex_init() - Initialise a lock.
 * @m: the lock.
 * @name: name of the lock at its init site, for the lock validator.
 * @key: the init site's static class key.
 *
 * Context: Process context.
 */
void battct_os_mutex_init(struct battct_os_mutex *m, const char *name,
			  struct battct_os_lock_key *key);

/**
 * battct_os_mutex_destroy() - Retire an unlocked lock.
 * @m: the lock.
 *
 * Context: Process context.
 */
void battct_os_mutex_destroy(struct battct_os_mutex *m);

/**
 * battct_os_mutex_lock() - Take a lock, waiting until it is free.
 * @m: the lock.
 *
 * Context: Process context; may sleep.
 */
void battct_os_mutex_lock(struct battct_os_mutex *m);

/**
 * battct_os_mutex_unlock() - Release a lock that the caller holds.
 * @m: the lock.
 *
 * Context: Process context.
 */
void battct_os_mutex_unlock(struct battct_os_mutex *m);

/**
 * battct_os_test_and_set_bit_lock() - Set a flag bit that others wait on.
 * @nr: the bit.
 * @word: the core's word that holds it.
 *
 * The bit works as the kernel's bit locks and bit wait queues do: setting it
 * orders as taking a lock.
 *
 * Context: Any context.
 * Return: the bit's old value: true when it was set already.
 */
bool battct_os_test_and_set_bit_lock(unsigned int nr, unsigned long *word);

/**
 * battct_os_clear_bit_unlock_and_wake() - Clear a flag bit and wake its waiters.
 * @nr: the bit.
 * @word: the core's word that holds it.
 *
 * Clearing orders as releasing a lock.
 *
 * Context: Any context.
 */
void battct_os_clear_bit_unlock_and_wake(unsigned int nr, unsigned long *word);

/**
 * battct_os_wait_on_bit() - Wait until a flag bit is clear.
 * @nr: the bit.
 * @word: the core's word that holds it.
 *
 * Context: Process context; may sleep.
 */
void battct_os_wait_on_bit(unsigned int nr, unsigned long *word);

/* Size of the page that a show handler fills. */
#define BATTCT_OS_PAGE_SIZE 4096

/**
 * battct_os_attr_name() - Name of the file that a handler was called for.
 * @attr: the attribute that the handler got.
 *
 * Context: Any context.
 * Return: the file name.
 */
const char *battct_os_attr_name(const struct device_attribute *attr);

/**
 * battct_os_sysfs_create_group() - Create a group's files on a device.
 * @dev: the device.
 * @grp: the group.
 *
 * Context: Process context; may sleep.
 * Return: 0, or -errno.
 */
int battct_os_sysfs_create_group(struct device *dev, const struct attribute_group *grp);

/**
 * battct_os_sysfs_remove_group() - Remove a group's files from a device.
 * @dev: the device.
 * @grp: the group.
 *
 * Returns once no handler of the files runs.
 *
 * Context: Process context; may sleep.
 */
void battct_os_sysfs_remove_group(struct device *dev, const struct attribute_group *grp);

/**
 * battct_os_platform_driver_register() - Register a platform driver.
 * @drv: the driver.
 *
 * Devices that match it probe.
 *
 * Context: Process context; may sleep.
 * Return: 0, or -errno with the driver not registered.
 */
int battct_os_platform_driver_register(struct platform_driver *drv);

/**
 * battct_os_platform_driver_unregister() - Unregister a platform driver.
 * @drv: the driver.
 *
 * Bound devices are removed first.
 *
 * Context: Process context; may sleep.
 */
void battct_os_platform_driver_unregister(struct platform_driver *drv);

BATTCT_EXTERN_C_END

#endif /* BATTCT_OS_H */
