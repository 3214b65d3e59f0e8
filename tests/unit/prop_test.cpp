// SPDX-License-Identifier: GPL-2.0
// The property channel (retries, entry of the role), byte dumps and the
// packed serial-number codec.
#include <cstring>
#include <random>

#include "fixture.h"

namespace battct_test {
namespace {

// The suite drives the property channel, the byte dump and the serial-number codec directly, with
// a simulated coprocessor answering the requests. A test first sets answers or failures through
// the host, then makes the call and compares its result, the request count, the simulated clock
// and the log. Reading the log also empties it, so a later comparison sees just the lines added
// since the previous one. The codec tests run both directions against each other and against bytes
// worked out by hand.
class Channel : public Board {};

struct RetryCase {
	unsigned failures;
	int result;
	uint64_t calls;
	uint64_t slept_ms;
};

// Each failed attempt costs one 500 ms pause, the fifth included: four failures give five calls
// and 2000 ms, five failures give five calls and 2500 ms. Failures beyond the fifth change
// nothing, and the last error is returned as it came.
TEST_F(Channel, RetriesFiveTimesWithHalfSecondPauses)
{
	const RetryCase cases[] = {
		{0, 0, 1, 0}, {1, 0, 2, 500}, {4, 0, 5, 2000}, {5, -71, 5, 2500}, {9, -71, 5, 2500},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.failures) + " failures");
		host::reset();
		host::coproc_edit<batt_ct_auth_resp>(BATTERY_OEM_CT_AUTH, [](batt_ct_auth_resp &r) {
			r.data[0].auth = 11;
			r.data[1].auth = 22;
		});
		host::coproc_fail(BATTERY_OEM_CT_AUTH, c.failures, -71);
		batt_ct_auth_resp resp;
		// The filler differs from both expected values, so a call that reports success without
		// writing the response fails the checks below.
		std::memset(&resp, 0xa5, sizeof(resp));

		EXPECT_EQ(sh_battct_get_prop(BATTERY_OEM_CT_AUTH, &resp, sizeof(resp)), c.result);
		EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_AUTH), c.calls);
		// The total over all properties equals the count for this one, so no other property was
		// requested.
		EXPECT_EQ(host::coproc_calls(), c.calls);
		EXPECT_EQ(host::clock_ms(), c.slept_ms);
		if (c.result == 0) {
			EXPECT_EQ(resp.data[0].auth, 11);
			EXPECT_EQ(resp.data[1].auth, 22);
		}
		EXPECT_TRUE(log().empty()) << "the channel itself logs nothing";
	}
}

TEST_F(Channel, EachRoleReadsOnlyItsOwnEntry)
{
	two_batteries();
	host::coproc_edit<batt_ct_ic_type_resp>(BATTERY_OEM_CT_IC_TYPE,
						[](batt_ct_ic_type_resp &r) {
							// A non-zero status in the role's own entry becomes -22, whatever its
							// value; the other role's good entry does not help it.
							r.data[0] = {5, SINO_SH366003_TYPE};
							r.data[1] = {0, SINO_DJY_TYPE};
						});

	EXPECT_EQ(sh_battct_read_ic_type(record(sh0)), -22);
	EXPECT_EQ(log(), Lines{err("sh_battct_read_ic_type status fail ret=5 role=0")});
	EXPECT_EQ(sh_battct_read_ic_type(record(sh1)), 0);
	EXPECT_EQ(log(), Lines{info("sh_battct_read_ic_type type=8 ic_type=8 role=1")});
	// One request per role: an answer that arrives with a bad status is not retried, unlike a
	// failed transfer.
	EXPECT_EQ(host::coproc_calls(BATTERY_OEM_CT_IC_TYPE), 2u);
}

TEST_F(Channel, DumpPrintsLowerCaseBytesBehindItsHeader)
{
	const Bytes bytes = {0x00, 0x0f, 0xab, 0xff};
	Bytes sixty(60);
	for (size_t i = 0; i < sixty.size(); i++)
		sixty[i] = static_cast<uint8_t>(i * 7);
	std::string sixty_line = "ract_sign-60:";
	for (uint8_t b : sixty) {
		char group[4];
		std::snprintf(group, sizeof(group), " %02x", b);
		sixty_line += group;
	}

	sh_battct_dump_bin("uid_bin", bytes.data(), 0);
	sh_battct_dump_bin("w_sn_bin", bytes.data(), 4);
	sh_battct_dump_bin("ract_sign", sixty.data(), 60);
	EXPECT_EQ(log(),
		  (Lines{info("uid_bin-0:"), info("w_sn_bin-4: 00 0f ab ff"), info(sixty_line)}));
	// The header takes 13 characters and each of the 60 bytes takes three, so 13 + 180 = 193.
	EXPECT_EQ(sixty_line.size(), 193u);
}

TEST_F(Channel, DumpThatWouldNotFitIsDropped)
{
	Bytes many(200, 0x11);

	sh_battct_dump_bin("big", many.data(), static_cast<uint32_t>(many.size()));
	EXPECT_TRUE(log().empty());
}

// ---- serial-number codec -----------------------------------------------------

class Codec : public Board {
protected:
	// The worked example: "SAMPLE123AX4B5C6" packed.
	const Bytes kSampleBin = {0x53, 0x41, 0x4d, 0x50, 0x4c, 0x45,
				  0x31, 0x23, 0xa5, 0x84, 0xb5, 0xc6};

	// The codec gets no text length, so the text must hold at least 16 characters.
	static Bytes pack(const std::string &text)
	{
		Bytes bin(SH_SN_BIN_LEN, 0);
		EXPECT_EQ(sh_battct_sn_asc2bin(reinterpret_cast<const uint8_t *>(text.data()),
					       bin.data(), SH_SN_BIN_LEN),
			  0);
		return bin;
	}

	static std::string unpack(const Bytes &bin)
	{
		uint8_t asc[SH_SN_ASC_LEN + 1];
		// The filler is not zero, so the terminator checked below must have been written by the
		// codec.
		std::memset(asc, 0x5a, sizeof(asc));
		EXPECT_EQ(sh_battct_sn_bin2asc(bin.data(), SH_SN_BIN_LEN, asc), 0);
		EXPECT_EQ(asc[SH_SN_ASC_LEN], 0);
		// The explicit length keeps zero bytes inside the text, which a plain C string would cut
		// off.
		return std::string(reinterpret_cast<const char *>(asc), SH_SN_ASC_LEN);
	}
};

TEST_F(Codec, WorkedExamplePacksWithItsTrace)
{
	EXPECT_EQ(pack("SAMPLE123AX4B5C6"), kSampleBin);

	Lines lines = log();
	// Two lines for each of the 16 characters: the character with its bit position, then the bytes
	// packed so far.
	ASSERT_EQ(lines.size(), 32u);
	for (size_t i = 1; i < lines.size(); i += 2)
		EXPECT_EQ(lines[i].rfind(info("w_sn_bin-12:"), 0), 0u) << lines[i];
	EXPECT_EQ(lines[0], info("sh_battct_sn_asc2bin char=S bit_cur=0, bin_idx=0"));
	EXPECT_EQ(lines[1], info("w_sn_bin-12: 53 00 00 00 00 00 00 00 00 00 00 00"));
	EXPECT_EQ(lines[14], info("sh_battct_sn_asc2bin char=2 hex=0x2 bit_cur=56, bin_idx=7"));
	EXPECT_EQ(lines[18], info("sh_battct_sn_asc2bin char=A hex=0xa bit_cur=64, bin_idx=8"));
	EXPECT_EQ(lines[20], info("sh_battct_sn_asc2bin char=X bit_cur=68, bin_idx=8"));
	// X is 0x58 and starts at bit 68, in the middle of byte 8: its 5 completes a5 and its 8 opens
	// byte 9 as 80.
	EXPECT_EQ(lines[21], info("w_sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 80 00 00"));
	EXPECT_EQ(lines[22], info("sh_battct_sn_asc2bin char=4 hex=0x4 bit_cur=76, bin_idx=9"));
	EXPECT_EQ(lines[30], info("sh_battct_sn_asc2bin char=6 hex=0x6 bit_cur=92, bin_idx=11"));
	EXPECT_EQ(lines[31], info("w_sn_bin-12: 53 41 4d 50 4c 45 31 23 a5 84 b5 c6"));
}

TEST_F(Codec, WorkedExampleUnpacksSilentlyInUpperCase)
{
	EXPECT_EQ(unpack(kSampleBin), "SAMPLE123AX4B5C6");
	EXPECT_TRUE(log().empty());
	EXPECT_EQ(pack("SAMPLE123aX4b5c6"), kSampleBin);
}

TEST_F(Codec, OnlyTheFirstSixteenCharactersArePacked)
{
	EXPECT_EQ(pack("SAMPLE123AX4B5C6\n"), kSampleBin);
	EXPECT_EQ(pack("SAMPLE123AX4B5C6789"), kSampleBin);
}

struct DigitCase {
	char ch;
	uint8_t digit;
};

// Position 7 is a 4-bit position: the high nibble of byte 7.
TEST_F(Codec, DigitRuleTakesEveryByte)
{
	// The digit is a distance reduced to four bits, so characters outside the hex range still give
	// a value. Z counts on from A as 35, which leaves 3; the slash lies one below zero, and -1
	// leaves 15.
	const DigitCase cases[] = {{'0', 0},  {'9', 9}, {'A', 10},  {'F', 15}, {'a', 10},
				   {'f', 15}, {'G', 0}, {'g', 0},   {'Z', 3},  {':', 10},
				   {'/', 15}, {' ', 0}, {'\n', 10}, {'@', 0},  {'\xff', 8}};
	for (const auto &c : cases) {
		std::string text = "0000000" + std::string(1, c.ch) + "00000000";
		SCOPED_TRACE(text);
		EXPECT_EQ(pack(text)[7] >> 4, c.digit);
	}
}

TEST_F(Codec, EightBitPositionsKeepAnyByteAcrossTheByteBoundary)
{
	// The literal is split because a hex escape takes in every hex digit that follows, and 1a2b3
	// would become part of \xc3.
	std::string text = "!\x7f\x01~\x80 ;3a0"
			   "\xc3"
			   "1a2b3";
	Bytes bin = pack(text);

	EXPECT_EQ(Bytes(bin.begin(), bin.begin() + 7), Bytes(text.begin(), text.begin() + 7));
	EXPECT_EQ(bin[8] & 0x0f, 0xc);
	EXPECT_EQ(bin[9] >> 4, 0x3);
	EXPECT_EQ(unpack(bin).substr(10, 1), "\xc3");
}

TEST_F(Codec, ZeroBytesUnpackToAnEmptyLookingText)
{
	std::string text = unpack(Bytes(SH_SN_BIN_LEN, 0));

	// 8-bit positions unpack to zero bytes and 4-bit ones to the character 0. The pieces stay
	// separate because an octal escape would take in the zeros after it.
	EXPECT_EQ(text, std::string("\0\0\0\0\0\0\0"
				    "000\0"
				    "00000",
				    16));
	EXPECT_EQ(std::strlen(text.c_str()), 0u);
}

TEST_F(Codec, PackedBytesSurviveUnpackAndPack)
{
	g_sh_log_tag.level = 0;
	// A fixed seed gives the same patterns on each run, so a failure can be repeated.
	std::mt19937 rng(366003);
	std::vector<Bytes> patterns = {Bytes(12, 0x00), Bytes(12, 0xff), kSampleBin};
	for (int i = 0; i < 500; i++) {
		Bytes bin(SH_SN_BIN_LEN);
		for (auto &b : bin)
			b = static_cast<uint8_t>(rng());
		patterns.push_back(bin);
	}
	for (const auto &bin : patterns)
		EXPECT_EQ(pack(unpack(bin)), bin);
}

TEST_F(Codec, HexTextSurvivesPackAndUnpack)
{
	g_sh_log_tag.level = 0;
	const char hex[] = "0123456789ABCDEF";
	std::mt19937 rng(42);
	for (int i = 0; i < 500; i++) {
		std::string text(SH_SN_ASC_LEN, ' ');
		// Positions set in the mask hold four bits, so they get upper-case hex digits, the form
		// that unpacking produces. The others take any byte, zero included.
		for (unsigned pos = 0; pos < SH_SN_ASC_LEN; pos++)
			text[pos] = (SH_SN_NIBBLE_MASK & (1u << pos)) ? hex[rng() % 16]
								      : static_cast<char>(rng());
		EXPECT_EQ(unpack(pack(text)), text);
	}
}

TEST_F(Codec, LengthThatDisagreesWithTheLayoutIsRefused)
{
	Bytes bin(SH_SN_BIN_LEN, 0);
	uint8_t asc[SH_SN_ASC_LEN + 1] = {};

	// The second number in the message is the byte count reached: 11 when the layout still needs a
	// twelfth byte, 12 when a thirteenth is left over.
	EXPECT_EQ(sh_battct_sn_bin2asc(bin.data(), 11, asc), -1);
	EXPECT_EQ(log(), Lines{err("sh_battct_sn_bin2asc sn bin len too short len=11/11")});
	EXPECT_EQ(sh_battct_sn_bin2asc(bin.data(), 13, asc), -1);
	EXPECT_EQ(log(), Lines{err("sh_battct_sn_bin2asc sn bin len too long len=13/12")});
	// Packing traces characters at info level, so the level is limited to errors to leave just the
	// refusal in the log.
	g_sh_log_tag.level = LOG_LEVEL_ERR;
	EXPECT_EQ(sh_battct_sn_asc2bin(reinterpret_cast<const uint8_t *>("SAMPLE123AX4B5C6"),
				       bin.data(), 11),
		  -1);
	EXPECT_EQ(log(), Lines{err("sh_battct_sn_asc2bin sn bin len too short len=11/11")});
}

} // namespace
} // namespace battct_test
