# SPDX-License-Identifier: GPL-2.0
"""Booting under QEMU: a boot's console streamed to its log as it comes,
under a time limit, boots run side by side, or a guest shell fed from a
person or from a file."""

import concurrent.futures
import os
import subprocess
import sys
import threading
import time

from common import duration, note

# Only the kernel's worst reaches the console; the guest's report scan shows
# the rest, from a log large enough not to overrun. A kernel that oopsed or
# hangs cannot go on testing: it panics, replays its whole log on the
# console (panic_print=0x20) and ends the boot.
APPEND = ('console=ttyAMA0 loglevel=3 log_buf_len=4M oops=panic hung_task_panic=1 '
          'panic_print=0x20 panic=-1')
# The prompt of the guest's shell (boot.conf gives it): input waits for it.
PROMPT = 'battct# '

running = set()  # the QEMU processes of this run, stopped by stop_all()


def options(flavour, cpus):
    return [*flavour.cpu, '-m', '512', '-nic', 'none', '-nographic', '-no-reboot',
            '-smp', str(cpus)]


def command(kernel, boot):
    append = ' '.join(filter(None, (APPEND, kernel.flavour.boot_args)))
    return ['qemu-system-aarch64', '-M', 'virt', *options(kernel.flavour, boot.cpus),
            '-kernel', str(kernel.image), '-initrd', str(boot.dir / 'initrd'),
            '-dtb', str(boot.dir / 'dtb'), '-append', append]


def _start(cmd, **kwargs):
    proc = subprocess.Popen(cmd, **kwargs)
    running.add(proc)
    return proc


def _reap(proc):
    proc.wait()
    running.discard(proc)


def stop_all():
    for proc in list(running):
        proc.kill()
        _reap(proc)


class _Limit:
    """Kills a process after timeout seconds."""

    def __init__(self, proc, timeout):
        self.expired = False

        def expire():
            self.expired = True
            proc.kill()
        self._timer = threading.Timer(timeout, expire)
        self._timer.start()

    def cancel(self):
        self._timer.cancel()


def boot(kernel, boot, timeout):
    """Runs the boot, its console going to console.log line by line (so the
    log shows a report even if the guest then hangs). Returns why the boot
    failed as a whole, or '' when QEMU ended by itself with status 0."""
    with open(boot.dir / 'qemu.err', 'w') as err:
        proc = _start(command(kernel, boot), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                      stderr=err, text=True, errors='replace')
    limit = _Limit(proc, timeout)
    with open(boot.dir / 'console.log', 'w') as console:
        for line in proc.stdout:
            console.write(line.replace('\r', ''))
            console.flush()
    _reap(proc)
    limit.cancel()
    if limit.expired:
        return f'TIMEOUT after {timeout} s'
    if proc.returncode:
        first = (boot.dir / 'qemu.err').read_text().partition('\n')[0]
        return f'ERROR QEMU failed with status {proc.returncode}: {first}'
    return ''


def boot_all(kernel, boots, timeout, jobs):
    """Starts the boots, jobs at a time, in their order; returns an iterator
    of each boot and how it failed as a whole ('' if it did not), as each
    ends."""
    def timed(b):
        start = time.monotonic()
        failure = boot(kernel, b, timeout)
        note(f'{kernel.flavour.name}: {b.name}: {failure or "done"} in '
             f'{duration(time.monotonic() - start)}')
        return failure

    note(f'{kernel.flavour.name}: {len(boots)} boots, {jobs} at a time')
    pool = concurrent.futures.ThreadPoolExecutor(jobs)
    running = {pool.submit(timed, b): b for b in boots}
    pool.shutdown(wait=False)  # what was submitted still runs
    return ((running[f], f.result()) for f in concurrent.futures.as_completed(running))


def shell(kernel, boot, commands, timeout):
    """A guest shell on the terminal, or fed from the commands' file once its
    prompt is up and ended with the end of input: each reader in turn, the
    shell last, gets an end of file (^D) until the guest powers off."""
    if commands is None:
        return subprocess.run(command(kernel, boot)).returncode
    proc = _start(command(kernel, boot), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    prompt_up = threading.Event()

    def feed():
        prompt_up.wait()
        try:
            last = b'\n'
            while data := commands.read1(4096):
                proc.stdin.write(data)
                proc.stdin.flush()
                last = data[-1:]
            if last != b'\n':
                proc.stdin.write(b'\n')
            while proc.poll() is None:
                proc.stdin.write(b'\x04')
                proc.stdin.flush()
                time.sleep(1)
        except OSError:
            pass  # the guest is gone

    threading.Thread(target=feed, daemon=True).start()
    limit = _Limit(proc, timeout)
    seen = b''
    while data := os.read(proc.stdout.fileno(), 4096):
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
        seen = (seen + data)[-2 * len(PROMPT):]
        if PROMPT.encode() in seen:
            prompt_up.set()
    _reap(proc)
    limit.cancel()
    prompt_up.set()
    if limit.expired:
        print(f'tests/qemu: the guest shell timed out after {timeout} s', file=sys.stderr)
        return 1
    return proc.returncode
