// SPDX-License-Identifier: GPL-2.0
// Many threads on one record: checker operations, readers and the derived
// reader at once, against a coprocessor that keeps switching between two
// answers, and a checker copying through the pointers it was handed while
// the coprocessor answers steadily. Run under the thread sanitizer to show
// that there is no race; in every build it shows that no cached value is
// ever a mix of two answers.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "fixture.h"

namespace battct_test {
namespace {

// One consistent answer of the coprocessor: every byte of the serial number,
// unique id and signature is the state's number.
struct State {
	uint8_t byte;
	uint32_t uid_len;
	int32_t ic_type;
	int32_t mark;
	int32_t auth;
	std::array<uint8_t, SH_SN_ASC_LEN + 1> sn; // what the packed bytes unpack to

	void feed(int role) const
	{
		host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE, [&](auto &r) {
			r.data[role] = {0, ic_type};
		});
		host::coproc_edit<batt_ct_sn_resp>(BATTERY_OEM_CT_SN, [&](auto &r) {
			r.data[role].status = 0;
			std::memset(r.data[role].sn, byte, sizeof(r.data[role].sn));
		});
		host::coproc_edit<batt_ct_uid_resp>(BATTERY_OEM_CT_UID, [&](auto &r) {
			r.data[role].status = 0;
			r.data[role].uid_len = uid_len;
			std::memset(r.data[role].uid, byte, sizeof(r.data[role].uid));
		});
		host::coproc_edit<batt_ct_act_sign_resp>(BATTERY_OEM_CT_ACT_SIGN, [&](auto &r) {
			r.data[role].status = 0;
			std::memset(r.data[role].act_sign, byte, sizeof(r.data[role].act_sign));
		});
		host::coproc_edit<batt_ct_original_mark_resp>(BATTERY_OEM_CT_ORIGINAL_MARK,
							      [&](auto &r) {
								      r.data[role] = {0, mark};
							      });
		host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH, [&](auto &r) {
			r.data[role] = {0, auth};
		});
	}
};

State make_state(uint8_t byte, uint32_t uid_len, int32_t ic_type, int32_t mark, int32_t auth)
{
	State s{byte, uid_len, ic_type, mark, auth, {}};
	uint8_t bin[SH_SN_BIN_LEN];
	std::memset(bin, byte, sizeof(bin));
	EXPECT_EQ(sh_battct_sn_bin2asc(bin, SH_SN_BIN_LEN, s.sn.data()), 0);
	return s;
}

bool all_equal(const uint8_t *bytes, size_t n, uint8_t byte)
{
	return std::all_of(bytes, bytes + n, [&](uint8_t b) { return b == byte; });
}

// Whether each ready value of the cache is one state's value whole.
// Called with the record's lock held.
bool consistent(const struct sh_battct_mem &mem, const State (&states)[2])
{
	const auto one_of = [&](auto matches) { return matches(states[0]) || matches(states[1]); };

	if (mem.sn_ready && !one_of([&](const State &s) {
		    return std::memcmp(mem.sn, s.sn.data(), sizeof(mem.sn)) == 0;
	    }))
		return false;
	if (mem.batt_type_ready && !one_of([&](const State &s) {
		    return mem.batt_type[0] == s.sn[5] && mem.batt_type[1] == s.sn[4] &&
			   mem.batt_type[2] == 0;
	    }))
		return false;
	if (mem.uid_ready && !one_of([&](const State &s) {
		    return mem.uid_len == s.uid_len && all_equal(mem.uid, s.uid_len, s.byte);
	    }))
		return false;
	if (mem.act_sig_ready && !one_of([&](const State &s) {
		    return all_equal(mem.act_sign, sizeof(mem.act_sign), s.byte);
	    }))
		return false;
	if (mem.ic_type_ready && !one_of([&](const State &s) { return mem.ic_type == s.ic_type; }))
		return false;
	if (mem.source_ready && !one_of([&](const State &s) { return mem.source == s.mark; }))
		return false;
	return mem.cet_rdy == CERT_READY;
}

class Concurrency : public Board {};

int (*const kReaders[])(struct sh_battct_dev *di) = {
	sh_battct_read_sn,        sh_battct_read_uid,     sh_battct_read_act_sign,
	sh_battct_read_batt_type, sh_battct_read_ic_type, sh_battct_read_source,
	sh_battct_read_auth,
};

constexpr unsigned kOpSteps = 8;
// The operation steps, each reader, then the lock reader.
constexpr unsigned kSteps = kOpSteps + std::size(kReaders) + 1;

// The operations, readers and the one write that clears a flag, in turn.
void exercise(struct platform_device *pdev, struct sh_battct_dev *di, unsigned step)
{
	const uint8_t *p = nullptr;
	uint32_t len = 0;
	struct batt_res res = {};
	enum key_cr verdict = KEY_NOT_READ;
	int32_t value = 0;
	const unsigned pick = step % kSteps;

	/*
	 * The pointers handed out point into the cache, which other threads
	 * rewrite in place while the answers change: a copy through them could
	 * mix two answers, as the checker's contract says. The values are
	 * checked under the record's lock instead.
	 */
	switch (pick) {
	case 0:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.get_batt_sn(pdev, nullptr, &p, &len), 0);
			EXPECT_EQ(len, SH_SN_ASC_LEN);
		}));
		break;
	case 1:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.get_ic_uuid(pdev, &p, &len), 0);
			EXPECT_TRUE(len == 8 || len == 20) << len;
		}));
		break;
	case 2:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.get_batt_type(pdev, &p, &len), 0);
		}));
		break;
	case 3:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.prepare(pdev, RES_CT, &res), 0);
			EXPECT_TRUE(res.len == 8 || res.len == 20) << res.len;
		}));
		break;
	case 4:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.prepare(pdev, RES_ACT, &res), 0);
		}));
		break;
	case 5:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			(void)ops.certification(pdev, &res, &verdict);
			EXPECT_TRUE(verdict == KEY_PASS || verdict == KEY_FAIL_UNMATCH);
		}));
		break;
	case 6:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.get_batt_safe_info(pdev, BATT_SPARE_PART, &value), 0);
			EXPECT_TRUE(value == BATTERY_ORIGINAL || value == BATTERY_TRASH) << value;
		}));
		break;
	case 7:
		EXPECT_TRUE(host::checker_call(pdev, [&](const auto &ops) {
			EXPECT_EQ(ops.set_batt_safe_info(pdev, BATT_CERT_READY, &value), 0);
			EXPECT_EQ(ops.get_batt_safe_info(pdev, BATT_CERT_READY, &value), 0);
			EXPECT_EQ(value, CERT_READY);
			const enum batt_ic_type type = ops.get_ic_type(pdev);
			EXPECT_TRUE(type == SINO_SH366003_TYPE || type == SINO_DJY_TYPE) << type;
		}));
		break;
	default:
		if (pick < kOpSteps + std::size(kReaders))
			EXPECT_EQ(kReaders[pick - kOpSteps](di), 0);
		else
			EXPECT_EQ(sh_battct_read_actsign_lock(di, &value), 0);
		break;
	}
}

TEST_F(Concurrency, NoCachedValueIsEverAMixOfTwoAnswers)
{
	constexpr unsigned kWorkers = 8;
	constexpr unsigned kRounds = 300;
	const State states[2] = {
		make_state(0x31, 8, SINO_SH366003_TYPE, BATTERY_ORIGINAL, 1),
		make_state(0x5a, 20, SINO_DJY_TYPE, BATTERY_TRASH, 0),
	};
	two_batteries();
	// The other role answers the other state, so a wrong entry would show.
	states[0].feed(0);
	states[1].feed(1);
	ASSERT_EQ(host::checker_register(sh0)->ret, 0);
	struct sh_battct_dev *di = record(sh0);

	std::atomic<bool> done{false};
	std::atomic<unsigned> torn{0};
	std::atomic<unsigned> checks{0};

	std::thread switcher([&] {
		for (unsigned n = 0; !done; n++) {
			states[n % 2].feed(0);
			states[(n + 1) % 2].feed(1);
		}
	});
	std::thread verifier([&] {
		while (!done) {
			sh_battct_guard guard(di->lock);

			if (!consistent(di->mem, states))
				torn++;
			checks++;
		}
	});
	std::vector<std::thread> workers;
	for (unsigned w = 0; w < kWorkers; w++)
		workers.emplace_back([&, w] {
			for (unsigned step = 0; step < kRounds; step++)
				exercise(sh0, di, step + w);
		});
	for (auto &t : workers)
		t.join();
	done = true;
	switcher.join();
	verifier.join();

	EXPECT_EQ(torn.load(), 0u);
	EXPECT_GT(checks.load(), 0u);
	// Every value has been read by now; the final cache is whole too.
	sh_battct_guard guard(di->lock);
	EXPECT_TRUE(di->mem.uid_ready && di->mem.act_sig_ready && di->mem.batt_type_ready &&
		    di->mem.source_ready);
	EXPECT_TRUE(consistent(di->mem, states));
	log();
}

// A steady battery: while file reads and RES_CT preparations refresh the
// cache from the coprocessor, checkers copy through the pointers that the
// operations hand out, as a checker does right after each call. The copies
// must be the battery's bytes, and nothing may be written behind them.
TEST_F(Concurrency, SteadyAnswersWriteNothingBehindHandedOutPointers)
{
	constexpr unsigned kRounds = 400;
	const State state = make_state(0x31, 8, SINO_SH366003_TYPE, BATTERY_ORIGINAL, 1);
	two_batteries();
	state.feed(0);
	ASSERT_EQ(host::checker_register(sh0)->ret, 0);
	g_sh_log_tag.level = 0;
	const uint8_t type[] = {state.sn[5], state.sn[4]};
	constexpr unsigned kPasses = 20;
	std::atomic<bool> done{false};
	std::atomic<unsigned> passes{0};
	std::atomic<unsigned> wrong{0};

	const auto copy_is = [&](const uint8_t *p, uint32_t len, const uint8_t *want,
				 uint32_t want_len) {
		std::array<uint8_t, 64> copy{};
		if (!p || len != want_len || len > copy.size())
			return false;
		std::memcpy(copy.data(), p, len);
		return std::memcmp(copy.data(), want, len) == 0;
	};
	const auto checker = [&] {
		const uint8_t uid[8] = {0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31};
		uint8_t sign[SH_ACT_SIGN_LEN];
		std::memset(sign, 0x31, sizeof(sign));
		// Until the files have been read over and over meanwhile.
		for (unsigned round = 0; round < kRounds || passes < kPasses; round++) {
			EXPECT_TRUE(host::checker_call(sh0, [&](const auto &ops) {
				const uint8_t *p = nullptr;
				uint32_t len = 0;
				struct batt_res res = {};

				if (ops.get_batt_sn(sh0, nullptr, &p, &len) ||
				    !copy_is(p, len, state.sn.data(), SH_SN_ASC_LEN))
					wrong++;
				if (ops.get_ic_uuid(sh0, &p, &len) ||
				    !copy_is(p, len, uid, sizeof(uid)))
					wrong++;
				if (ops.get_batt_type(sh0, &p, &len) ||
				    !copy_is(p, len, type, sizeof(type)))
					wrong++;
				if (ops.prepare(sh0, RES_ACT, &res) ||
				    !copy_is(res.data, res.len, sign, sizeof(sign)))
					wrong++;
				if (ops.prepare(sh0, RES_CT, &res) ||
				    !copy_is(res.data, res.len, uid, sizeof(uid)))
					wrong++;
			}));
		}
	};
	const auto refresher = [&] {
		while (!done) {
			for (const auto &file : host::sysfs_files(sh0))
				(void)host::sysfs_read(sh0, file.name, nullptr);
			passes++;
		}
	};
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < 3; t++)
		threads.emplace_back(refresher);
	std::vector<std::thread> checkers;
	for (unsigned t = 0; t < 3; t++)
		checkers.emplace_back(checker);
	for (auto &t : checkers)
		t.join();
	done = true;
	for (auto &t : threads)
		t.join();

	EXPECT_EQ(wrong.load(), 0u);
}

} // namespace
} // namespace battct_test
