// SPDX-License-Identifier: GPL-2.0
// What the fuzz targets share: a check that stops the run with its reason, a
// reader over the input bytes, the usual board of two batteries, the log
// lines as the host keeps them, and the serial-number layout written apart
// from the driver's codec (as a stream of bit fields) to judge it by.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "sh366003_battct.h"

namespace battct_fuzz {

inline std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::size_t start = 0;
	while (start < text.size()) {
		std::size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

[[noreturn]] inline void check_failed(const char *file, int line, const char *what)
{
	std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
	std::abort();
}

// An invariant of the driver: a false one is a finding, reported as a crash.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : battct_fuzz::check_failed(__FILE__, __LINE__, #cond))

// The input read front to back; past its end every value reads as zero.
class input {
public:
	input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

	bool empty() const { return size_ == 0; }

	uint8_t byte()
	{
		uint8_t b = 0;
		bytes(&b, 1);
		return b;
	}

	uint32_t u32()
	{
		uint32_t v = 0;
		bytes(&v, sizeof(v));
		return v;
	}

	void bytes(void *out, std::size_t n)
	{
		const std::size_t got = n < size_ ? n : size_;
		if (got)
			std::memcpy(out, data_, got);
		std::memset(static_cast<uint8_t *>(out) + got, 0, n - got);
		data_ += got;
		size_ -= got;
	}

	std::string rest()
	{
		std::string text(reinterpret_cast<const char *>(data_), size_);
		size_ = 0;
		return text;
	}

private:
	const uint8_t *data_;
	std::size_t size_;
};

// sh0 (role 0) and sh1 (role 1) with the module loaded, from a fresh boot.
// Going out of scope unloads the module, which must free every record.
class board {
public:
	explicit board(uint32_t log_level)
	{
		host::reset();
		g_sh_log_tag.level = log_level;
		dev[0] = add("sh0", "sinowealth,sh366003", 0);
		dev[1] = add("sh1", "auxsinowealth,sh366003", 1);
		FUZZ_CHECK(host::module_init() == 0);
		host::log_take();
	}

	~board()
	{
		host::module_exit();
		FUZZ_CHECK(host::live_allocations() == 0);
	}

	board(const board &) = delete;
	board &operator=(const board &) = delete;

	// The record of dev[role], or null while the device is unbound.
	struct sh_battct_dev *record(int role) const
	{
		return static_cast<struct sh_battct_dev *>(host::drvdata(dev[role]));
	}

	struct platform_device *dev[BATT_CT_ROLE_NUM];

private:
	static struct platform_device *add(const char *name, const char *compatible, uint32_t role)
	{
		struct platform_device *pdev =
			host::add_node({name, {compatible}, {{"role", role}}});
		FUZZ_CHECK(pdev != nullptr);
		return pdev;
	}
};

// A driver line as the host's log keeps it: level 3 with "[E/sh3603] " or 6
// with "[I/sh3603] ", the text cut to a record (989 bytes) and then stripped
// of its final newline. text is the message with its newline.
inline host::log_record logged(bool error, const std::string &text)
{
	std::string line = (error ? "[E/sh3603] " : "[I/sh3603] ") + text;
	line.resize(std::min<std::size_t>(line.size(), 989));
	if (!line.empty() && line.back() == '\n')
		line.pop_back();
	return {error ? 3 : 6, line};
}

// Stops the run, showing both, when the lines differ.
inline void check_lines(const std::vector<host::log_record> &actual,
			const std::vector<host::log_record> &expected)
{
	bool same = actual.size() == expected.size();
	for (std::size_t i = 0; same && i < actual.size(); i++)
		same = actual[i].level == expected[i].level && actual[i].text == expected[i].text;
	if (same)
		return;
	std::fprintf(stderr, "log lines differ\n");
	for (const auto &rec : actual)
		std::fprintf(stderr, "  got:  %s\n", host::log_format(rec).c_str());
	for (const auto &rec : expected)
		std::fprintf(stderr, "  want: %s\n", host::log_format(rec).c_str());
	check_failed(__FILE__, __LINE__, "the driver's log lines");
}

// Whether two caches hold the same values; the unique id's bytes count only
// up to its length, as nothing shows or hands out the rest.
inline bool same_cache(const struct sh_battct_mem &a, const struct sh_battct_mem &b)
{
	return a.ic_type == b.ic_type && a.ic_type_ready == b.ic_type_ready &&
	       !std::memcmp(a.sn, b.sn, sizeof(a.sn)) && a.sn_ready == b.sn_ready &&
	       !std::memcmp(a.batt_type, b.batt_type, sizeof(a.batt_type)) &&
	       a.batt_type_ready == b.batt_type_ready && a.uid_len == b.uid_len &&
	       a.uid_len <= sizeof(a.uid) && !std::memcmp(a.uid, b.uid, a.uid_len) &&
	       a.uid_ready == b.uid_ready && a.source == b.source &&
	       a.source_ready == b.source_ready && a.cet_rdy == b.cet_rdy &&
	       !std::memcmp(a.act_sign, b.act_sign, sizeof(a.act_sign)) &&
	       a.act_sig_ready == b.act_sig_ready && a.sha256_pass == b.sha256_pass;
}

// ---- the serial-number layout ----------------------------------------------
// Sixteen fields back to back from the most significant bit of byte 0: the
// characters of positions 0 to 6 and 10 whole (8 bits), the others as one
// hexadecimal digit (4 bits).
constexpr unsigned kSnFieldBits[SH_SN_ASC_LEN] = {8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 8, 4, 4, 4, 4, 4};

// Bit offset of the field at position pos.
inline unsigned sn_field_offset(unsigned pos)
{
	unsigned bit = 0;
	for (unsigned p = 0; p < pos; p++)
		bit += kSnFieldBits[p];
	return bit;
}

// The digit that packing makes of a character: counted from '0' below 'A',
// from 'A' as ten otherwise, low four bits kept.
inline unsigned sn_digit(uint8_t ch)
{
	const int value = ch < 'A' ? ch - '0' : ch - 'A' + 10;
	return static_cast<unsigned>(value) & 0xF;
}

// Packs the first `positions` characters; the bits of the rest stay zero.
inline std::vector<uint8_t> sn_pack(const uint8_t *asc, unsigned positions = SH_SN_ASC_LEN)
{
	std::vector<uint8_t> bin(SH_SN_BIN_LEN, 0);
	for (unsigned pos = 0; pos < positions; pos++) {
		const unsigned width = kSnFieldBits[pos];
		const unsigned value = width == 8 ? asc[pos] : sn_digit(asc[pos]);
		const unsigned offset = sn_field_offset(pos);
		for (unsigned b = 0; b < width; b++) {
			const unsigned bit = offset + b;
			if (value >> (width - 1 - b) & 1)
				bin[bit / 8] |= 0x80 >> (bit % 8);
		}
	}
	return bin;
}

// The 16 characters of 12 packed bytes; digits in upper case.
inline std::string sn_unpack(const uint8_t *bin)
{
	std::string asc;
	for (unsigned pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		const unsigned width = kSnFieldBits[pos];
		const unsigned offset = sn_field_offset(pos);
		unsigned value = 0;
		for (unsigned b = 0; b < width; b++) {
			const unsigned bit = offset + b;
			value = value << 1 | (bin[bit / 8] >> (7 - bit % 8) & 1);
		}
		asc += width == 8 ? static_cast<char>(value) : "0123456789ABCDEF"[value];
	}
	return asc;
}

// The byte-dump line: label, count, then " %02x" per byte.
inline std::string dump_text(const char *label, const uint8_t *bytes, std::size_t count)
{
	std::string text = std::string(label) + "-" + std::to_string(count) + ":";
	for (std::size_t i = 0; i < count; i++) {
		char hex[4];
		std::snprintf(hex, sizeof(hex), " %02x", bytes[i]);
		text += hex;
	}
	return text + "\n";
}

// The information lines of packing asc: per position its character line,
// then the buffer so far.
inline std::vector<host::log_record> sn_pack_trace(const uint8_t *asc)
{
	std::vector<host::log_record> lines;
	for (unsigned pos = 0; pos < SH_SN_ASC_LEN; pos++) {
		const unsigned bit = sn_field_offset(pos);
		char hex[16] = "";
		if (kSnFieldBits[pos] == 4)
			std::snprintf(hex, sizeof(hex), " hex=0x%x", sn_digit(asc[pos]));
		lines.push_back(logged(false, std::string("sh_battct_sn_asc2bin char=") +
						      static_cast<char>(asc[pos]) + hex +
						      " bit_cur=" + std::to_string(bit) +
						      ", bin_idx=" + std::to_string(bit / 8) +
						      "\n"));
		lines.push_back(logged(false, dump_text("w_sn_bin", sn_pack(asc, pos + 1).data(),
							SH_SN_BIN_LEN)));
	}
	return lines;
}

} // namespace battct_fuzz
