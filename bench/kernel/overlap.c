// SPDX-License-Identifier: GPL-2.0
/*
 * Overlap in a booted kernel, a stage of the QEMU stage's guest: N threads
 * released together against the coprocessor stand-in, whose every call
 * takes the latency L. Loads the driver on the demo board (sh0, sh1) with
 * the demo batteries and registers sh0, then prints, per L, case and N, the
 * mean wall time of a round over L and the service calls per round:
 *
 *   overlap L_US KEY N WALL/L CALLS TITLE
 *
 * after a line that gives the CPUs and the rounds, and a line for an L that
 * this kernel cannot measure, with the reason. KEY names the case as the
 * host's benchmark does. Exit status 1 when something failed, with the
 * reason.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "battct/battct_core.h"

/*
 * The host's L, and ten times that: under QEMU a call costs the guest's
 * threads some emulated CPU, and a kernel without high-resolution timers
 * ends a sleep at the first tick after L (up to 4 ms at 250 Hz). Both are
 * fixed costs that the N = 1 figures show; the longer L keeps them from
 * hiding overlap. An L is measured where the clock's resolution, which a
 * sleep may overrun, is at most a tenth of it.
 */
static const unsigned int latencies_us[] = { 5000, 50000 };
#define ROUNDS 20
#define DEVICES "/sys/devices/platform/"
#define CHECKER_CTL "/sys/kernel/debug/pavex_batt_aut_checker/ctl"
#define GLINK "/sys/kernel/debug/tolvane_oem_glink/"
#define MAX_THREADS 16
#define PLAY "battct-krun --node sh0 --node sh1 /modules/" SH_BATTCT_MODULE_NAME ".ko -"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define FILE_NAME(name, mode, id) #name,
static const char *const files[] = { SH_BATTCT_SYSFS_FILES(FILE_NAME) };
#define FILE_NUM ARRAY_SIZE(files)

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
	char request[64];

	snprintf(request, sizeof(request), "set_batt_safe_info sh0 %d 1", BATT_CERT_READY);
	if (!checker_ok(request)) {
		fprintf(stderr, "battct-overlap: set_batt_safe_info BATT_CERT_READY failed\n");
		exit(1);
	}
}

static void nothing(void)
{
}

static const struct overlap_case {
	const char *key;
	const char *title;
	void (*make_cold)(void); /* before each round, not timed */
	int (*call)(unsigned int thread);
} cases[] = {
	{ "same_file", "same file (ic_type)", nothing, same_file },
	{ "different_files", "different files", nothing, different_files },
	{ "same_op_cold", "same op cold (get_batt_sn)", clear_sn_ready, same_op_cold },
};

/* The driver loaded, the batteries answering and sh0 registered. */
static int set_up(void)
{
	FILE *play = popen(PLAY " >/dev/null", "w");
	FILE *batteries = fopen("/data/batteries.scn", "r");
	char buf[4096];
	size_t n;
	int ret = play && batteries ? 0 : -1;

	if (play && batteries) {
		fputs("insmod\n", play);
		while ((n = fread(buf, 1, sizeof(buf), batteries)) > 0)
			fwrite(buf, 1, n, play);
		fputs("checker register sh0\n", play);
	}
	if (batteries)
		fclose(batteries);
	if (play && pclose(play))
		ret = -1;
	/* An operation answers only after a successful registration. */
	return ret ? ret : checker_ok("get_batt_sn sh0") ? 0 : -1;
}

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

/* The resolution of the clock that the stand-in's sleeps run on, in µs. */
static double clock_resolution_us(void)
{
	struct timespec res;

	if (clock_getres(CLOCK_MONOTONIC, &res)) {
		perror("clock_getres");
		exit(1);
	}
	return res.tv_sec * 1e6 + res.tv_nsec / 1e3;
}

int main(void)
{
	static const unsigned int counts[] = { 1, 4, 16 };
	const double resolution_us = clock_resolution_us();
	int status = 0;
	size_t l, c, k;
	char text[32];

	if (set_up()) {
		fprintf(stderr, "battct-overlap: the driver, the batteries or sh0's registration failed\n");
		return 1;
	}
	printf("%ld CPUs, %d rounds each\n", sysconf(_SC_NPROCESSORS_ONLN), ROUNDS);
	for (l = 0; l < ARRAY_SIZE(latencies_us); l++) {
		const unsigned int latency_us = latencies_us[l];

		if (resolution_us > latency_us / 10) {
			printf("L = %g ms not measured: the clock's resolution is %g ms (no high-resolution timers)\n",
			       latency_us / 1e3, resolution_us / 1e3);
			continue;
		}
		snprintf(text, sizeof(text), "%u", latency_us);
		if (write_all(GLINK "latency_us", text)) {
			perror(GLINK "latency_us");
			return 1;
		}
		for (c = 0; c < ARRAY_SIZE(cases); c++) {
			for (k = 0; k < ARRAY_SIZE(counts); k++) {
				double wall, calls;

				if (run_case(&cases[c], counts[k], ROUNDS, &wall, &calls)) {
					printf("overlap %u %s %u: a call failed\n", latency_us,
					       cases[c].key, counts[k]);
					status = 1;
					continue;
				}
				printf("overlap %u %s %u %.2f %.1f %s\n", latency_us, cases[c].key,
				       counts[k], wall * 1e6 / latency_us, calls, cases[c].title);
				fflush(stdout);
			}
		}
	}
	write_all(GLINK "latency_us", "0");
	return status;
}
