# SPDX-License-Identifier: GPL-2.0
"""A scenario script's test, for the host's CMake and the kernel stage alike:
its name is the script's file name less ".scn" (long.lines.scn is
long.lines), its expected output NAME.out beside it, and a NAME.dts beside
it adds its board's nodes.

Run as a program, it prints a line for each script it is given: the name,
the expected output and the board, separated by tabs."""

import pathlib
import sys

SUFFIX = '.scn'


def name(script):
    return script.name.removesuffix(SUFFIX)


def expected(script):
    return script.with_name(name(script) + '.out')


def board(script):
    return script.with_name(name(script) + '.dts')


if __name__ == '__main__':
    for script in map(pathlib.Path, sys.argv[1:]):
        print(name(script), expected(script), board(script), sep='\t')
