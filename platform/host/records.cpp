// SPDX-License-Identifier: GPL-2.0
// The kernel records of the driver under test, declared from the core's
// lists as the Linux glue declares them.
#include <iterator>

#include "battct/battct_core.h"
#include "host.h"

namespace {

#define SH_BATTCT_OF_ID(compat) {compat},
const struct of_device_id sh_battct_match_table[] = {SH_BATTCT_COMPATIBLES(SH_BATTCT_OF_ID){}};

#define SH_BATTCT_DEV_ATTR(name, mode, id)                                     \
	struct device_attribute sh_battct_attr_##name = {{#name, mode},        \
							 sh_battct_sysfs_show, \
							 SH_BATTCT_STORE_##mode};
SH_BATTCT_SYSFS_FILES(SH_BATTCT_DEV_ATTR)

#define SH_BATTCT_ATTR_PTR(name, mode, id) &sh_battct_attr_##name.attr,
struct attribute *g_sh_sysfs_attrs[] = {SH_BATTCT_SYSFS_FILES(SH_BATTCT_ATTR_PTR) nullptr};

static_assert(std::size(sh_battct_match_table) == SH_BATTCT_COMPATIBLE_NUM + 1);
static_assert(std::size(g_sh_sysfs_attrs) == SH_SYSFS_ATTR_NUM + 1);

} // namespace

const struct attribute_group g_sh_sysfs_attr_group = {nullptr, g_sh_sysfs_attrs};

struct platform_driver sh_battct_driver = {sh_battct_probe,
					   sh_battct_remove,
					   {SH_BATTCT_DRIVER_NAME, sh_battct_match_table}};
