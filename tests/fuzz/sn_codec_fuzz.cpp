// SPDX-License-Identifier: GPL-2.0
// The serial-number codec, both directions. Input: 12 packed bytes, 16
// characters, then one byte whose value modulo 17 is a buffer length for
// the codec's length guards; missing bytes read as zero.
//
// Unpacking gives the 16 characters of the layout, terminated, and logs
// nothing; packing gives the layout's bytes with its trace of 32 lines. Any
// 12 bytes come back from unpacking and packing; any text comes back from
// packing and unpacking with its 4-bit positions as the digit they packed
// to (so hexadecimal digits unchanged, a to f in upper case). With another
// length the codec fails with its line, and neither direction touches a
// byte outside the buffer it was given.
#include "fuzz_support.h"

namespace {

using battct_fuzz::logged;
using battct_fuzz::sn_pack;
using battct_fuzz::sn_unpack;

// Unpacks bin and checks the text against the layout; returns the text.
std::string unpack(const uint8_t *bin)
{
	uint8_t asc[SH_SN_ASC_LEN + 1];
	std::memset(asc, 0xa5, sizeof(asc));
	FUZZ_CHECK(sh_battct_sn_bin2asc(bin, SH_SN_BIN_LEN, asc) == 0);
	FUZZ_CHECK(asc[SH_SN_ASC_LEN] == '\0');
	const std::string text(reinterpret_cast<const char *>(asc), SH_SN_ASC_LEN);
	FUZZ_CHECK(text == sn_unpack(bin));
	FUZZ_CHECK(host::log_take().empty());
	return text;
}

// Packs asc and checks the bytes and the trace against the layout.
std::vector<uint8_t> pack(const uint8_t *asc)
{
	std::vector<uint8_t> bin(SH_SN_BIN_LEN, 0);
	FUZZ_CHECK(sh_battct_sn_asc2bin(asc, bin.data(), SH_SN_BIN_LEN) == 0);
	FUZZ_CHECK(bin == sn_pack(asc));
	battct_fuzz::check_lines(host::log_take(), battct_fuzz::sn_pack_trace(asc));
	return bin;
}

// The index of the byte where a field no longer fits in len bytes: the
// next field's start, or the byte after it for an 8-bit field across two.
uint32_t short_at(uint32_t len)
{
	for (unsigned pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		const unsigned bit = battct_fuzz::sn_field_offset(pos);
		const bool across = battct_fuzz::kSnFieldBits[pos] == 8 && bit % 8;
		if (bit / 8 >= len || (across && bit / 8 + 1 >= len))
			return bit / 8;
	}
	return SH_SN_BIN_LEN;
}

// Both directions with a buffer of len bytes, allocated to its exact size.
void check_length_guards(const uint8_t *bin, const uint8_t *asc, uint32_t len)
{
	const std::string too_short = " sn bin len too short len=" + std::to_string(len) + "/" +
				      std::to_string(short_at(len)) + "\n";

	std::vector<uint8_t> packed(len, 0);
	const int packed_ret = sh_battct_sn_asc2bin(asc, packed.data(), len);
	std::vector<host::log_record> lines = host::log_take();
	if (len >= SH_SN_BIN_LEN) {
		FUZZ_CHECK(packed_ret == 0);
		FUZZ_CHECK(std::equal(packed.begin(), packed.begin() + SH_SN_BIN_LEN,
				      sn_pack(asc).begin()));
	} else {
		FUZZ_CHECK(packed_ret == -1);
		FUZZ_CHECK(!lines.empty());
		battct_fuzz::check_lines({lines.back()},
					 {logged(true, "sh_battct_sn_asc2bin" + too_short)});
	}

	std::vector<uint8_t> given(bin, bin + std::min<uint32_t>(len, SH_SN_BIN_LEN));
	given.resize(len, 0);
	uint8_t text[SH_SN_ASC_LEN + 1];
	const int unpacked_ret = sh_battct_sn_bin2asc(given.data(), len, text);
	lines = host::log_take();
	if (len == SH_SN_BIN_LEN) {
		FUZZ_CHECK(unpacked_ret == 0 && lines.empty());
		return;
	}
	FUZZ_CHECK(unpacked_ret == -1);
	const std::string line =
		len < SH_SN_BIN_LEN ? too_short
				    : " sn bin len too long len=" + std::to_string(len) + "/12\n";
	battct_fuzz::check_lines(lines, {logged(true, "sh_battct_sn_bin2asc" + line)});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	battct_fuzz::input in(data, size);
	uint8_t bin[SH_SN_BIN_LEN];
	uint8_t asc[SH_SN_ASC_LEN];
	in.bytes(bin, sizeof(bin));
	in.bytes(asc, sizeof(asc));
	const uint32_t len = in.byte() % 17;

	host::reset();
	g_sh_log_tag.level = LOG_LEVEL_DEFAULT;

	// Bytes come back from unpacking and packing.
	const std::string text = unpack(bin);
	FUZZ_CHECK(pack(reinterpret_cast<const uint8_t *>(text.data())) ==
		   std::vector<uint8_t>(bin, bin + sizeof(bin)));

	// Text comes back from packing and unpacking, its digits as they packed.
	const std::vector<uint8_t> packed = pack(asc);
	const std::string again = unpack(packed.data());
	for (unsigned pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		const char ch = static_cast<char>(asc[pos]);
		if (battct_fuzz::kSnFieldBits[pos] == 8) {
			FUZZ_CHECK(again[pos] == ch);
			continue;
		}
		FUZZ_CHECK(again[pos] == "0123456789ABCDEF"[battct_fuzz::sn_digit(asc[pos])]);
		if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))
			FUZZ_CHECK(again[pos] == ch);
		if (ch >= 'a' && ch <= 'f')
			FUZZ_CHECK(again[pos] == ch - 'a' + 'A');
	}

	check_length_guards(bin, asc, len);
	return 0;
}
