// SPDX-License-Identifier: GPL-2.0
/*
 * Fails the N-th fault-injection point (with failslab alone: the N-th slab
 * allocation) of one system call of this thread, and says whether that
 * many were reached:
 *
 *   failnth N write FILE TEXT      one write(2) of TEXT to FILE
 *   failnth N load MODULE.ko       one finit_module(2) of MODULE.ko
 *
 * Prints "result R injected yes|no": R is the call's result (the count
 * written, or 0) or -errno. fail-nth lives in the task and a fork starts
 * with it cleared, so the arming and the call must be this process's, with
 * the target opened first: only the call's own allocations are counted.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int fail(const char *what, const char *path)
{
	fprintf(stderr, "failnth: %s %s: %s\n", what, path, strerror(errno));
	return 2;
}

int main(int argc, char **argv)
{
	static const char nth_path[] = "/proc/thread-self/fail-nth";
	int writing = argc == 5 && !strcmp(argv[2], "write");
	int loading = argc == 4 && !strcmp(argv[2], "load");
	char buf[32];
	long result;
	int target, nth;
	ssize_t len;

	if (!writing && !loading) {
		fprintf(stderr, "usage: failnth N write FILE TEXT | failnth N load MODULE.ko\n");
		return 2;
	}
	target = open(argv[3], writing ? O_WRONLY : O_RDONLY);
	if (target < 0)
		return fail("open", argv[3]);
	nth = open(nth_path, O_RDWR);
	if (nth < 0)
		return fail("open", nth_path);

	len = snprintf(buf, sizeof(buf), "%d", atoi(argv[1]));
	if (write(nth, buf, len) != len)
		return fail("arm", nth_path);
	if (writing)
		result = write(target, argv[4], strlen(argv[4]));
	else
		result = syscall(SYS_finit_module, target, "", 0);
	if (result < 0)
		result = -errno;
	len = pread(nth, buf, sizeof(buf) - 1, 0);
	if (len <= 0)
		return fail("read", nth_path);
	buf[len] = '\0';
	if (write(nth, "0", 1) != 1)
		return fail("disarm", nth_path);

	printf("result %ld injected %s\n", result, atoi(buf) == 0 ? "yes" : "no");
	return 0;
}
