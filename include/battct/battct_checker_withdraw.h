/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What this driver requires of a checker beyond the checker's published
 * contract (outside/pavex_batt_aut_checker.h): a way to withdraw a node.
 *
 * The driver's remove frees the record that holds the enrolled node and the
 * bytes that the operations handed out, so it must first be sure that the
 * checker will never use them again. A checker that the driver is loaded
 * with has to export this call; the stand-in checkers (platform/host and
 * platform/linux/standins) do.
 */
#ifndef BATTCT_CHECKER_WITHDRAW_H
#define BATTCT_CHECKER_WITHDRAW_H

#include "outside/pavex_batt_aut_checker.h"

BATTCT_EXTERN_C_BEGIN

/**
 * del_from_aut_ic_list() - Withdraw an enrolled node from the checker.
 * @entry: the node that add_to_aut_ic_list() enrolled.
 *
 * Returns once no call-back or operation of the node is running; the checker
 * never calls the node again and lets go of every pointer that the node's
 * operations handed out. A node that is not enrolled is ignored.
 *
 * Context: Process context; may sleep.
 */
void del_from_aut_ic_list(struct batt_ct_ops_list *entry);

BATTCT_EXTERN_C_END

#endif /* BATTCT_CHECKER_WITHDRAW_H */
