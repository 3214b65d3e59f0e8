// SPDX-License-Identifier: GPL-2.0
/*
 * Overlap in a booted kernel: N threads released together against the
 * coprocessor stand-in, whose every call takes LATENCY_US. Prints, per case
 * and N, the mean wall time of a round over the latency and the service
 * calls per round:
 *
 *   overlap CASE N WALL/L CALLS
 *
 * The modules are loaded on the demo board, the batteries answer and sh0 is
 * registered with the checker stand-in. Exit status 1 when a call failed.
 *
 *   battct-overlap LATENCY_US ROUNDS
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "battct/battct_core.h"

#define DEVICES "/sys/devices/platform/"
#define CHECKER_CTL "/sys/kernel/debug/pavex_batt_aut_checker/ctl"
#define GLINK "/sys/kernel/debug/tolvane_oem_glink/"
#define MAX_THREADS 16

#define FILE_NAME(name, mode, id) #name,
static const char *const files[] = { SH_BATTCT_SYSFS_FILES(FILE_NAME) };
#define FILE_NUM (sizeof(files) / sizeof(files[0]))

static int read_all(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	return 0;
}

static int write_all(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text) ? 0 : -1;
}

static unsigned long long glink_calls(void)
{
	char text[32];

	if (read_all(GLINK "calls", text, sizeof(text))) {
		perror(GLINK "calls");
		exit(1);
	}
	return strtoull(text, NULL, 10);
}

/* One checker request; true when the operation answered ret=0. */
static int checker_ok(const char *request)
{
	char answer[4096];
	int fd = open(CHECKER_CTL, O_RDWR);
	ssize_t n = -1;

	if (fd < 0)
		return 0;
	if (write(fd, request, strlen(request)) == (ssize_t)strlen(request))
		n = read(fd, answer, sizeof(answer) - 1);
	close(fd);
	if (n < 0)
		return 0;
	answer[n] = '\0';
	return !strncmp(answer, "ret=0 ", 6);
}

static int read_file(const char *device, const char *file)
{
	char path[128], page[4096];

	snprintf(path, sizeof(path), DEVICES "%s/%s", device, file);
	return !read_all(path, page, sizeof(page));
}

static int same_file(unsigned int thread __attribute__((unused)))
{
	return read_file("sh0", "ic_type");
}

/* Thread i reads file i mod 8, of sh0 for the first eight and of sh1 next. */
static int different_files(unsigned int i)
{
	return read_file(i / FILE_NUM ? "sh1" : "sh0", files[i % FILE_NUM]);
}

static int same_op_cold(unsigned int thread __attribute__((unused)))
{
	return checker_ok("get_batt_sn sh0");
}

/* The write by which the checker asks for the serial number again. */
static void clear_sn_ready(void)
{
	if (!checker_ok("set_batt_safe_info sh0 3 0")) {
		fprintf(stderr, "battct-overlap: set_batt_safe_info BATT_CERT_READY failed\n");
		exit(1);
	}
}

static void nothing(void)
{
}

static const struct overlap_case {
	const char *name;
	void (*make_cold)(void); /* before each round, not timed */
	int (*call)(unsigned int thread);
} cases[] = {
	{ "same_file", nothing, same_file },
	{ "different_files", nothing, different_files },
	{ "same_op_cold", clear_sn_ready, same_op_cold },
};

struct crew {
	const struct overlap_case *c;
	pthread_barrier_t start, done;
	int stop;
	int failed;
	pthread_mutex_t lock; /* guards failed */
};

struct member {
	struct crew *crew;
	unsigned int index;
};

static void *member_run(void *arg)
{
	struct member *m = arg;
	struct crew *crew = m->crew;

	for (;;) {
		pthread_barrier_wait(&crew->start);
		if (crew->stop)
			return NULL;
		if (!crew->c->call(m->index)) {
			pthread_mutex_lock(&crew->lock);
			crew->failed++;
			pthread_mutex_unlock(&crew->lock);
		}
		pthread_barrier_wait(&crew->done);
	}
}

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

/* Mean seconds per round and service calls per round, or -1 on a failure. */
static int run_case(const struct overlap_case *c, unsigned int n, int rounds, double *wall,
		    double *calls)
{
	struct crew crew = { .c = c };
	struct member members[MAX_THREADS];
	pthread_t threads[MAX_THREADS];
	unsigned long long before;
	double total = 0;
	unsigned int i;
	int r;

	pthread_barrier_init(&crew.start, NULL, n + 1);
	pthread_barrier_init(&crew.done, NULL, n + 1);
	pthread_mutex_init(&crew.lock, NULL);
	for (i = 0; i < n; i++) {
		members[i] = (struct member){ &crew, i };
		pthread_create(&threads[i], NULL, member_run, &members[i]);
	}
	*calls = 0;
	for (r = 0; r < rounds; r++) {
		double t0;

		c->make_cold();
		before = glink_calls();
		t0 = now();
		pthread_barrier_wait(&crew.start);
		pthread_barrier_wait(&crew.done);
		total += now() - t0;
		*calls += glink_calls() - before;
	}
	crew.stop = 1;
	pthread_barrier_wait(&crew.start);
	for (i = 0; i < n; i++)
		pthread_join(threads[i], NULL);
	*wall = total / rounds;
	*calls /= rounds;
	return crew.failed ? -1 : 0;
}

int main(int argc, char **argv)
{
	static const unsigned int counts[] = { 1, 4, 16 };
	unsigned long latency_us;
	char text[32];
	int rounds, status = 0;
	size_t c, k;

	if (argc != 3 || (latency_us = strtoul(argv[1], NULL, 10)) == 0 ||
	    (rounds = atoi(argv[2])) <= 0) {
		fprintf(stderr, "usage: battct-overlap LATENCY_US ROUNDS\n");
		return 2;
	}
	snprintf(text, sizeof(text), "%lu", latency_us);
	if (write_all(GLINK "latency_us", text)) {
		perror(GLINK "latency_us");
		return 1;
	}
	for (c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		for (k = 0; k < sizeof(counts) / sizeof(counts[0]); k++) {
			double wall, calls;

			if (run_case(&cases[c], counts[k], rounds, &wall, &calls)) {
				printf("overlap %s %u failed\n", cases[c].name, counts[k]);
				status = 1;
				continue;
			}
			printf("overlap %s %u %.2f %.1f\n", cases[c].name, counts[k],
			       wall * 1e6 / latency_us, calls);
			fflush(stdout);
		}
	}
	write_all(GLINK "latency_us", "0");
	return status;
}
