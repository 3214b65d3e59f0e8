# SPDX-License-Identifier: GPL-2.0
"""What every part of the QEMU stage shares: the repository's places, notes
on standard error, timed steps and running the tools."""

import contextlib
import pathlib
import subprocess
import sys
import time

TOP = pathlib.Path(__file__).resolve().parents[2]
QEMU_DIR = TOP / 'tests' / 'qemu'


class Error(Exception):
    """A failure of the stage itself (a build, a tool): the message says
    what failed; details, if any, are the tool's output."""

    def __init__(self, message, details=''):
        super().__init__(message)
        self.details = details


def note(text):
    print(f'tests/qemu: {text}', file=sys.stderr, flush=True)


def shown(path):
    """A path as a person types it: relative to here when below it."""
    try:
        return str(pathlib.Path(path).resolve().relative_to(pathlib.Path.cwd()))
    except ValueError:
        return str(path)


def duration(seconds):
    minutes, seconds = divmod(round(seconds), 60)
    return f'{minutes} min {seconds} s' if minutes else f'{seconds} s'


@contextlib.contextmanager
def step(what):
    """A long step: a line when it starts, its time when it ends."""
    note(f'{what} ...')
    start = time.monotonic()
    yield
    note(f'{what}: done in {duration(time.monotonic() - start)}')


def run(cmd, what, **kwargs):
    """Runs a tool; its output (standard error, and standard output unless
    kwargs send it elsewhere) is kept for the Error that its failure raises.
    Returns the standard output as text."""
    done = subprocess.run([str(c) for c in cmd], stdout=kwargs.pop('stdout', subprocess.PIPE),
                          stderr=subprocess.PIPE, text=True, errors='replace', **kwargs)
    if done.returncode:
        raise Error(f'{what} failed (exit status {done.returncode})',
                    (done.stdout or '') + done.stderr)
    return done.stdout or ''
