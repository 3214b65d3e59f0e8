# SPDX-License-Identifier: GPL-2.0
"""A scenario script's test, for the host's CMake and the kernel stage alike:
its name is the script's file name less ".scn" (long.lines.scn is
long.lines), its expected output NAME.out beside it, a NAME.dts beside it
adds its board's nodes, and its exit status is what a line "# exit status:
N" in it says, 0 without one.

Run as a program, it prints a line for each script it is given: the name,
the expected output, the board and the exit status, separated by tabs."""

import pathlib
import re
import sys

SUFFIX = '.scn'
STATUS = re.compile(r'^# exit status: (\d+)$', re.MULTILINE)


def name(script):
    return script.name.removesuffix(SUFFIX)


def expected(script):
    return script.with_name(name(script) + '.out')


def board(script):
    return script.with_name(name(script) + '.dts')


def exit_status(script):
    """0 for a script that does not exist: a test of the simulator's answer."""
    found = STATUS.search(script.read_text(errors='replace')) if script.exists() else None
    return int(found[1]) if found else 0


if __name__ == '__main__':
    for script in map(pathlib.Path, sys.argv[1:]):
        print(name(script), expected(script), board(script), exit_status(script), sep='\t')
