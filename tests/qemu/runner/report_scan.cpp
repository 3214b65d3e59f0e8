// SPDX-License-Identifier: GPL-2.0
#include "report_scan.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

#include "kmsg.h"
#include "modules.h"

namespace {

// Lines shown per stretch of time: a report, then what the kernel logs after it.
const unsigned kMaxShown = 100;

const std::string kMark = "battct-krun: scanned to ";

} // namespace

report_scan::report_scan(ktap_output &out) : out_(out), reader_(modules::ours())
{
	fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd_ < 0 || pipe2(stop_, O_CLOEXEC)) {
		const int err = errno;
		if (fd_ >= 0)
			close(fd_);
		throw std::runtime_error(std::string("cannot watch /dev/kmsg: ") +
					 std::strerror(err));
	}
	thread_ = std::thread(&report_scan::watch, this);
}

report_scan::~report_scan()
{
	close(stop_[1]); // the watcher's poll sees the end of the pipe
	thread_.join();
	close(stop_[0]);
	close(fd_);
}

report_scan::stretch report_scan::sync(bool in_test)
{
	std::unique_lock guard(lock_);
	const uint64_t n = ++marks_;
	if (!write_kmsg(kMark + std::to_string(n)))
		throw std::runtime_error(std::string("cannot write /dev/kmsg: ") +
					 std::strerror(errno));
	const auto seen = [&] { return seen_mark_ >= n || dead_; };
	if (!seen_.wait_for(guard, std::chrono::seconds(60), seen) || dead_)
		throw std::runtime_error("the kernel log's scan stopped");
	// A KCSAN report is printed at once: one that does not end soon was cut short.
	seen_.wait_for(guard, std::chrono::seconds(5), [&] { return !reader_.holding() || dead_; });
	show(reader_.end());
	if (hidden_)
		emit("kernel: (" + std::to_string(hidden_) + " more lines)");
	// Any of them may have been a report.
	if (lost_)
		emit("kernel: " + std::to_string(lost_) +
		     " records lost, the log overran before they were read");
	stretch ended = std::move(current_);
	current_ = {};
	shown_ = hidden_ = 0;
	lost_ = 0;
	in_test_ = in_test;
	return ended;
}

void report_scan::watch()
{
	// Ahead of the tests' own processes, so that the log does not overrun.
	const struct sched_param first = {.sched_priority = 1};
	if (int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &first)) {
		std::lock_guard guard(lock_);
		emit(std::string("kernel log scan at normal priority: ") + std::strerror(err));
	}
	char buf[8192];
	uint64_t next_seq = 0;
	for (;;) {
		struct pollfd fds[] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			break;
		if (fds[1].revents)
			return;
		const ssize_t n = read(fd_, buf, sizeof(buf));
		// EPIPE: records were overwritten before they were read; the
		// sequence numbers tell how many.
		if (n < 0 && (errno == EAGAIN || errno == EPIPE || errno == EINTR))
			continue;
		kmsg_record rec;
		if (n < 0)
			break;
		if (!parse_kmsg(buf, std::size_t(n), &rec))
			continue;
		std::lock_guard guard(lock_);
		if (next_seq && rec.seq > next_seq)
			lost_ += rec.seq - next_seq;
		next_seq = rec.seq + 1;
		if (rec.from_user()) {
			if (rec.text.compare(0, kMark.size(), kMark) == 0) {
				seen_mark_ = std::stoull(rec.text.substr(kMark.size()));
				seen_.notify_all();
			}
		} else if (!driver_line(rec.text)) {
			const bool held = reader_.holding();
			show(reader_.take(rec.text));
			if (held && !reader_.holding())
				seen_.notify_all();
		}
	}
	std::lock_guard guard(lock_);
	emit(std::string("cannot read /dev/kmsg: ") + std::strerror(errno));
	dead_ = true;
	seen_.notify_all();
}

// Called with lock_ held, as is emit().
void report_scan::show(const std::vector<shown_line> &lines)
{
	for (const shown_line &line : lines) {
		if (!line.failure) {
			emit("kernel's own race: " + line.text);
			continue;
		}
		current_.failed = true;
		if (shown_ == kMaxShown) {
			hidden_++;
		} else {
			shown_++;
			emit("kernel: " + line.text);
		}
	}
}

void report_scan::emit(const std::string &text)
{
	if (in_test_)
		out_.diagnostic(text);
	else
		current_.held.push_back(text);
}
