/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The error numbers that the driver core returns, negated, under names of
 * its own: the core sees no kernel header. Each platform checks them against
 * its errno values (the Linux glue with BUILD_BUG_ON, the host with
 * static_assert).
 */
#ifndef BATTCT_ERRNO_H
#define BATTCT_ERRNO_H

#define BATTCT_EPERM 1	 /* generic failure: bad role, type or serial number not derivable */
#define BATTCT_ENXIO 6	 /* registration call-back: null argument, IC not matched */
#define BATTCT_ENOMEM 12 /* record not allocated */
#define BATTCT_ENODEV 19 /* no device-tree node, no record */
#define BATTCT_EINVAL 22 /* null argument, failed read, invalid selector, no record */

#endif /* BATTCT_ERRNO_H */
