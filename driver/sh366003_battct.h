/* SPDX-License-Identifier: GPL-2.0 */
/*
 * SH366003 battery-authentication driver: the device record, its cache and
 * the functions shared by the driver's sources.
 *
 * The driver is freestanding C++: no exceptions, RTTI, standard library,
 * static constructors, virtual functions or heap besides the kernel's.
 */
#ifndef SH366003_BATTCT_H
#define SH366003_BATTCT_H

#include "battct/battct_checker_withdraw.h"
#include "battct/battct_core.h"
#include "battct/battct_errno.h"
#include "battct/battct_messages.h"
#include "battct/battct_os.h"
#include "outside/libc_sec_dlkm.h"
#include "outside/pavex_batt_aut_checker.h"
#include "outside/pavex_log.h"
#include "outside/power_dts.h"
#include "outside/tolvane_oem_glink.h"

#define SH_SN_ASC_LEN SH_BATTCT_SN_TEXT_LEN
#define SH_SN_BIN_LEN BATT_CT_SN_BIN_LEN
/* Bit p set: serial-number position p is one hex digit packed in 4 bits. */
#define SH_SN_NIBBLE_MASK 0xFB80U
#define SH_UID_LEN BATT_CT_UID_LEN
#define SH_ACT_SIGN_LEN BATT_CT_ACT_SIGN_LEN
#define SH_BATT_TYPE_LEN 2

/* Probe admits a role only if every response record has an entry for it. */
static_assert(BATT_CT_ROLE_NUM == BATT_CT_END, "one response entry per role that probe admits");

/* Clang's thread-safety analysis; nothing elsewhere. */
#if defined(__clang__) && !defined(__KERNEL__)
#define SH_TSA(x) __attribute__((x))
#else
#define SH_TSA(x)
#endif
#define SH_CAPABILITY(x) SH_TSA(capability(x))
#define SH_SCOPED_CAPABILITY SH_TSA(scoped_lockable)
#define SH_GUARDED_BY(x) SH_TSA(guarded_by(x))
#define SH_REQUIRES(...) SH_TSA(requires_capability(__VA_ARGS__))
#define SH_EXCLUDES(...) SH_TSA(locks_excluded(__VA_ARGS__))
#define SH_ACQUIRE(...) SH_TSA(acquire_capability(__VA_ARGS__))
#define SH_RELEASE(...) SH_TSA(release_capability(__VA_ARGS__))

/* The record's lock; taken only through sh_battct_guard. */
class SH_CAPABILITY("mutex") sh_battct_lock {
public:
	void init(const char *name, struct battct_os_lock_key *key)
	{
		battct_os_mutex_init(&os_, name, key);
	}
	void destroy() { battct_os_mutex_destroy(&os_); }

private:
	friend class sh_battct_guard;
	void lock() SH_ACQUIRE() { battct_os_mutex_lock(&os_); }
	void unlock() SH_RELEASE() { battct_os_mutex_unlock(&os_); }

	struct battct_os_mutex os_;
};

/* Each place that initialises a lock gives its locks a lockdep class of their own. */
#define sh_battct_lock_init(lock)                             \
	do {                                                  \
		static struct battct_os_lock_key sh_lock_key; \
		(lock).init(#lock, &sh_lock_key);             \
	} while (0)

class SH_SCOPED_CAPABILITY sh_battct_guard {
public:
	explicit sh_battct_guard(sh_battct_lock &lock) SH_ACQUIRE(lock) : lock_(lock)
	{
		lock_.lock();
	}
	~sh_battct_guard() SH_RELEASE() { lock_.unlock(); }
	sh_battct_guard(const sh_battct_guard &) = delete;
	sh_battct_guard &operator=(const sh_battct_guard &) = delete;

private:
	sh_battct_lock &lock_;
};

/* Values read from the coprocessor, each valid while its ready flag is set. */
struct sh_battct_mem {
	enum batt_ic_type ic_type;
	bool ic_type_ready;
	uint8_t sn[SH_SN_ASC_LEN + 1];
	bool sn_ready;
	uint8_t batt_type[SH_BATT_TYPE_LEN + 1];
	bool batt_type_ready;
	uint8_t uid[SH_UID_LEN];
	uint32_t uid_len;
	bool uid_ready;
	enum batt_source source;
	bool source_ready;
	enum batt_cert_state cet_rdy;
	uint8_t act_sign[SH_ACT_SIGN_LEN];
	bool act_sig_ready;
	bool sha256_pass;
	/* Bit per cached value: the operations' last fetch of it failed. */
	uint8_t fetch_failed;
};

/* One per probed device; zero-filled at probe, freed at remove. */
struct sh_battct_dev {
	struct device *dev;
	struct platform_device *pdev;
	/* Readers commit here under lock; their requests run outside it. */
	struct sh_battct_mem mem SH_GUARDED_BY(lock);
	struct batt_ct_ops_list sh_ctlist_node;
	int32_t role;
	sh_battct_lock lock;
	/*
	 * Bit per cached value: an operation is fetching it. Set and cleared
	 * with atomic bit operations, outside the lock; operations that find it
	 * set wait for that fetch instead of sending their own.
	 */
	unsigned long fetching;
};

/* Attribute ids; the values are part of the log lines. */
/* clang-format reads the list's expansion as a continuation. */
// clang-format off
enum sh_sysfs_type : uint8_t {
	SH_SYSFS_BEGIN = 0,
#define SH_SYSFS_ID(name, mode, id) SH_SYSFS_##id,
	SH_BATTCT_SYSFS_FILES(SH_SYSFS_ID)
#undef SH_SYSFS_ID
	SH_SYSFS_END,
};
// clang-format on
static_assert(SH_SYSFS_END == SH_SYSFS_ATTR_NUM + 1, "ids 1 to 8 name the files in table order");

struct sh_battct_sysfs_fld_info {
	const char *name;
	enum sh_sysfs_type id;
};

/*
 * Logging through the driver's tag; a line is emitted only if its level is
 * enabled. The format stays at the call site, where a grep of a logged line
 * finds it, and must be the one that battct_messages.h lists for the id at
 * that level.
 */
#define SH_LISTED_FORMAT(level, id, format) constexpr char sh_listed_##level##_##id[] = format;
SH_BATTCT_MESSAGES(SH_LISTED_FORMAT)
#undef SH_LISTED_FORMAT

constexpr bool sh_same_format(const char *a, const char *b)
{
	for (; *a && *a == *b; a++, b++)
		;
	return *a == *b;
}

#define sh_log(lvl, id, format, ...)                                                  \
	do {                                                                          \
		static_assert(sh_same_format(format, sh_listed_##lvl##_##id),         \
			      "the format of " #id " as battct_messages.h lists it"); \
		if (g_sh_log_tag.level & LOG_LEVEL_##lvl)                             \
			battct_os_log(BATTCT_OS_LOG_##lvl, SH_##lvl##_PREFIX format,  \
				      g_sh_log_tag.tag __VA_OPT__(, ) __VA_ARGS__);   \
	} while (0)

#define sh_log_err(id, format, ...) sh_log(ERR, id, format __VA_OPT__(, ) __VA_ARGS__)
#define sh_log_info(id, format, ...) sh_log(INFO, id, format __VA_OPT__(, ) __VA_ARGS__)

/* Record of a device, or null before probe has stored it and after remove. */
[[nodiscard]] static inline struct sh_battct_dev *sh_battct_pdev_to_di(struct platform_device *pdev)
{
	return pdev ? static_cast<struct sh_battct_dev *>(battct_os_platform_get_drvdata(pdev))
		    : nullptr;
}

/* Cached texts are bytes; the log and the pages print them as C strings. */
static inline const char *sh_battct_text(const uint8_t *bytes)
{
	return reinterpret_cast<const char *>(bytes);
}

/*
 * Every function shared between the driver's sources has C linkage: the
 * entry points because C callers use them, the rest so that no object
 * depends on another's C++ symbols. The entry points of the platform are
 * declared in battct_core.h.
 */
extern "C" {

/* Checker call-back and operations. */
int sh_battct_ct_ops_register(struct platform_device *pdev, struct batt_ct_ops *bco);
enum batt_ic_type sh_battct_get_ic_type(struct platform_device *pdev);
int sh_battct_get_uid(struct platform_device *pdev, const uint8_t **uuid, uint32_t *uuid_len);
int sh_battct_get_batt_type(struct platform_device *pdev, const uint8_t **type, uint32_t *type_len);
int sh_battct_get_batt_sn(struct platform_device *pdev, struct batt_res *res, const uint8_t **sn,
			  uint32_t *sn_size);
int sh_battct_prepare(struct platform_device *pdev, enum res_type type, struct batt_res *res);
int sh_battct_certification(struct platform_device *pdev, struct batt_res *res,
			    enum key_cr *result);
int sh_battct_set_act_signature(struct platform_device *pdev, enum res_type type,
				const struct batt_res *res);
int sh_battct_set_batt_safe_info(struct platform_device *pdev, enum batt_safe_info_t type,
				 void *value);
int sh_battct_get_batt_safe_info(struct platform_device *pdev, enum batt_safe_info_t type,
				 void *value);

extern const struct sh_battct_sysfs_fld_info g_sh_sysfs_fld_tbl[SH_SYSFS_ATTR_NUM];

/* Attribute table lookup by (a leading part of) the file name. */
[[nodiscard]] const struct sh_battct_sysfs_fld_info *sh_battct_sysfs_lookup(const char *name);

/* Property channel. */
[[nodiscard]] int sh_battct_get_prop(enum tolvane_glink_oem_property_id id, void *buf, size_t size);
void sh_battct_dump_bin(const char *label, const uint8_t *bin, uint32_t count);

/* Serial-number codec. */
[[nodiscard]] int sh_battct_sn_asc2bin(const uint8_t *asc, uint8_t *bin, uint32_t bin_len);
[[nodiscard]] int sh_battct_sn_bin2asc(const uint8_t *bin, uint32_t bin_len, uint8_t *asc);

/*
 * Property readers: 0, or a negative error with the cache left as it was.
 * Each sends a request that may take seconds of retries, so none may be
 * called with the record's lock held; each takes it only to commit.
 */
[[nodiscard]] int sh_battct_read_actsign_lock(struct sh_battct_dev *di, int32_t *lock)
	SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_ic_type(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_uid(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_sn(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_auth(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_act_sign(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_source(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);
[[nodiscard]] int sh_battct_read_batt_type(struct sh_battct_dev *di) SH_EXCLUDES(di->lock);

} /* extern "C" */

#endif /* SH366003_BATTCT_H */
