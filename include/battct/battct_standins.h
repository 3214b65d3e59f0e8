/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The stand-ins of the four outside modules (platform/linux/standins/, test
 * fixtures): the module names that the kernel stage loads and unloads, and
 * what the coprocessor's stand-ins answer by default.
 */
#ifndef BATTCT_STANDINS_H
#define BATTCT_STANDINS_H

/**
 * BATTCT_STANDINS() - The stand-in modules, in load order.
 * @X: macro applied to each module's name, a bare word.
 *
 * None imports from another. The driver imports from all of them: they are
 * loaded before it, in this order, and unloaded after it, in the reverse.
 */
#define BATTCT_STANDINS(X)              \
	X(libc_sec_dlkm)                \
	X(power_dts)                    \
	X(pavex_batt_aut_checker)       \
	X(tolvane_oem_glink)

/*
 * What the coprocessor stand-ins (the Linux module and the host's) answer
 * a call that a failure budget fails without naming a failure of its own:
 * -ETIMEDOUT, as a request that the coprocessor never answered.
 */
#define BATTCT_GLINK_DEFAULT_FAILURE (-110)

#endif /* BATTCT_STANDINS_H */
