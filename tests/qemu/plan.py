# SPDX-License-Identifier: GPL-2.0
"""Which boots a kernel gets: the scripts grouped by the nodes that their
tree needs (their "node" lines, and a NAME.dts beside NAME.scn), and those
that the kernel cannot play, with the reason; the boots of the guest's
stages, on the demo board; the boot of a module that a Kleaf-style build
installed."""

import boot
import scenario_tests
from common import TOP, run

DEMO_BOARD = TOP / 'tests/data/demo-board.dts'
# The module that the gki kernel's Kleaf-style build installed plays it (it
# loads, probes, unbinds and binds, unloads and loads again), then the
# modinfo stage.
KLEAF_TESTS = (TOP / 'tests/scenarios/lifecycle.scn', boot.STAGES / 'modinfo')


def script_nodes(krun_host, scripts):
    """Each script's nodes, and why the kernel cannot play it ('' if it can),
    by script, from one run of battct-krun --plan."""
    planned = {}
    lines = run([krun_host, '--plan', *scripts], 'battct-krun --plan').splitlines() if scripts else []
    for line in lines:
        word, _, rest = line.partition(' ')
        if word == 'script':
            nodes, why = planned[rest] = ([], [])
        elif word == 'skip:':
            why.append(rest)
        else:
            name, compatible, *role = rest.split()
            nodes.append((name, compatible, int(role[0]) if role else None))
    return {s: (planned[str(s)][0], ''.join(planned[str(s)][1])) for s in scripts}


def group(scripts, krun_host, virt_nodes, boots_dir):
    """The boots of the scripts, in the order of their first scripts, and
    the (name, reason) of each script that none of them plays."""
    boots, skipped = {}, []
    # gen_init_cpio splits its list at blanks.
    blank = [s for s in scripts if any(c.isspace() for c in s.name)]
    planned = script_nodes(krun_host, [s for s in scripts if s not in blank])
    for script in scripts:
        if script in blank:
            skipped.append((scenario_tests.name(script), 'white space in the file name'))
            continue
        nodes, why = planned[script]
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


def stage_boots(stages, boots_dir):
    """The boots of the guest's stages, each (name, CPUs, programs) of those
    that have programs, on the demo board."""
    return [boot.Boot(f'{name} on the demo board, {cpus} CPUs', boots_dir / name.replace(' ', '-'),
                      [], DEMO_BOARD, list(programs), cpus)
            for name, cpus, programs in stages if programs]


def kleaf_boot(krun_host, module, boots_dir):
    """The boot of the module that a Kleaf-style build installed."""
    nodes = script_nodes(krun_host, KLEAF_TESTS[:1])[KLEAF_TESTS[0]][0]
    return boot.Boot('the module as Kleaf installs it', boots_dir / 'kleaf', nodes,
                     tests=list(KLEAF_TESTS), module=module)
