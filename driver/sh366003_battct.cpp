// SPDX-License-Identifier: GPL-2.0
/*
 * SH366003 battery-authentication driver: module entry, platform driver,
 * probe and remove.
 *
 * The IC sits behind the coprocessor: probe only sets up the record, enrols
 * it with the checker and publishes the attribute files. The IC is first
 * examined when the checker calls back.
 */
#include "sh366003_battct.h"

struct pavex_log_tag g_sh_log_tag = {
	.tag = SH_BATTCT_LOG_TAG,
	.level = LOG_LEVEL_DEFAULT,
};

static void sh_battct_dts_parse(struct sh_battct_dev *di, const struct device_node *np)
{
	/* The role stays 0 when the property is missing; the status adds nothing. */
	(void)power_dts_read_u32(SH_BATTCT_LOG_TAG, np, "role",
				 reinterpret_cast<uint32_t *>(&di->role), 0);
	sh_log_info(ROLE, "%s role=%d\n", "sh_battct_dts_parse", di->role);
}

static void sh_battct_free(struct sh_battct_dev *di)
{
	di->lock.destroy();
	battct_os_kfree(di);
}

int sh_battct_probe(struct platform_device *pdev)
{
	struct device_node *np;
	struct sh_battct_dev *di;

	sh_log_info(PROBE_BEGIN, "%s probe begin\n", "sh_battct_probe");

	if (!pdev)
		return -BATTCT_ENODEV;
	np = battct_os_pdev_of_node(pdev);
	if (!np)
		return -BATTCT_ENODEV;

	di = static_cast<struct sh_battct_dev *>(battct_os_kzalloc(sizeof(*di)));
	if (!di)
		return -BATTCT_ENOMEM;
	sh_battct_lock_init(di->lock);
	di->dev = battct_os_pdev_dev(pdev);
	di->pdev = pdev;

	sh_battct_dts_parse(di, np);
	if (static_cast<uint32_t>(di->role) >= BATT_CT_END) {
		sh_log_err(DTS_PARSE_FAIL, "%s dts parse fail\n", "sh_battct_probe");
		sh_battct_free(di);
		return -BATTCT_EPERM;
	}

	di->sh_ctlist_node.ic_dev = pdev;
	di->sh_ctlist_node.ct_ops_register = sh_battct_ct_ops_register;
	di->sh_ctlist_node.ic_memory_release = nullptr;
	(void)add_to_aut_ic_list(&di->sh_ctlist_node);

	if (battct_os_sysfs_create_group(di->dev, &g_sh_sysfs_attr_group))
		sh_log_err(SYSFS_CREATE_FAIL, "%s sysfs create fail role=%d\n", "sh_battct_probe",
			   di->role);

	battct_os_set_drvdata(di->dev, di);
	sh_log_info(PROBE_END, "%s probe end role=%d\n", "sh_battct_probe", di->role);
	return 0;
}

int sh_battct_remove(struct platform_device *pdev)
{
	struct sh_battct_dev *di;

	sh_log_info(REMOVE_BEGIN, "%s remove begin\n", "sh_battct_remove");

	di = sh_battct_pdev_to_di(pdev);
	if (!di)
		return -BATTCT_ENODEV;

	/*
	 * The checker and the attribute files hold the way into the record:
	 * close both, each waiting for its calls in flight, before freeing it.
	 */
	del_from_aut_ic_list(&di->sh_ctlist_node);
	battct_os_sysfs_remove_group(di->dev, &g_sh_sysfs_attr_group);
	battct_os_set_drvdata(di->dev, nullptr);
	sh_battct_free(di);

	sh_log_info(REMOVE_DONE, "%s remove done\n", "sh_battct_remove");
	return 0;
}

int sh_battct_init(void)
{
	return battct_os_platform_driver_register(&sh_battct_driver);
}

void sh_battct_exit(void)
{
	battct_os_platform_driver_unregister(&sh_battct_driver);
}
