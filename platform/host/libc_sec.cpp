// SPDX-License-Identifier: GPL-2.0
// The bounded-copy module: copies and formatting that never pass dest_max.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "outside/libc_sec_dlkm.h"

namespace {

// Errors that also cleared the destination carry this bit.
constexpr int kResetBit = 0x80;
// The module's own code for overlapping buffers.
constexpr int kOverlap = 54;

bool overlap(const void *a, const void *b, size_t count)
{
	const auto *pa = static_cast<const char *>(a);
	const auto *pb = static_cast<const char *>(b);
	return pa < pb + count && pb < pa + count;
}

} // namespace

extern "C" int memcpy_s(void *dest, size_t dest_max, const void *src, size_t count)
{
	if (!dest || dest_max == 0 || dest_max > SECUREC_MEM_MAX_LEN)
		return EINVAL;
	int err = 0;
	if (!src)
		err = EINVAL | kResetBit;
	else if (count > dest_max)
		err = ERANGE | kResetBit;
	else if (count && overlap(dest, src, count))
		err = kOverlap | kResetBit;
	if (err) {
		std::memset(dest, 0, dest_max);
		return err;
	}
	if (count)
		std::memcpy(dest, src, count);
	return 0;
}

extern "C" int sprintf_s(char *dest, size_t dest_max, const char *format, ...)
{
	if (!dest || dest_max == 0 || dest_max > SECUREC_MEM_MAX_LEN)
		return -1;
	if (!format) {
		dest[0] = '\0';
		return -1;
	}
	va_list args;
	va_start(args, format);
	const int len = std::vsnprintf(dest, dest_max, format, args);
	va_end(args);
	if (len < 0 || static_cast<size_t>(len) >= dest_max) {
		dest[0] = '\0';
		return -1;
	}
	return len;
}
