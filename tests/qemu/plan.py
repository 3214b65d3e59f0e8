# SPDX-License-Identifier: GPL-2.0
"""Which boots a kernel gets: the scripts grouped by the nodes that their
tree needs (their "node" lines, and a NAME.dts beside NAME.scn), and those
that the kernel cannot play, with the reason."""

import boot
import scenario_tests
from common import run


def script_nodes(krun_host, script):
    """The script's nodes, and why the kernel cannot play it ('' if it can)."""
    nodes, why = [], ''
    for line in run([krun_host, '--plan', script], f'battct-krun --plan {script}').splitlines():
        if line.startswith('skip: '):
            why = line.removeprefix('skip: ')
        else:
            _, name, compatible, *role = line.split()
            nodes.append((name, compatible, int(role[0]) if role else None))
    return nodes, why


def group(scripts, krun_host, virt_nodes, boots_dir):
    """The boots of the scripts, in the order of their first scripts, and
    the (name, reason) of each script that none of them plays."""
    boots, skipped = {}, []
    for script in scripts:
        if any(c.isspace() for c in script.name):  # gen_init_cpio splits its list at blanks
            skipped.append((scenario_tests.name(script), 'white space in the file name'))
            continue
        nodes, why = script_nodes(krun_host, script)
        why = why or boot.unbootable(nodes, virt_nodes)
        if why:
            skipped.append((scenario_tests.name(script), why))
            continue
        board = scenario_tests.board(script)
        board = board if board.exists() else None
        key = (tuple(nodes), board.read_text() if board else '')
        if key not in boots:
            name = f'board {scenario_tests.name(script)}' if board else \
                'nodes ' + (','.join(n for n, _, _ in nodes) or '(none)')
            if any(b.name == name for b in boots.values()):
                name += f' ({len(boots) + 1})'
            boots[key] = boot.Boot(name, boots_dir / str(len(boots) + 1), list(nodes), board)
        boots[key].tests.append(script)
    return list(boots.values()), skipped
