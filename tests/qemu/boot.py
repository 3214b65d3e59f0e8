# SPDX-License-Identifier: GPL-2.0
"""Making a boot: its device tree, QEMU's virt tree with the board's nodes at
the root, and its initramfs, packed by the kernel's gen_init_cpio from a
list that names each entry with owner and mode, so that nothing is staged
on disk and the archive needs no root to hold a device node."""

import dataclasses
import gzip
import hashlib
import pathlib
import re
import shlex
import subprocess

import qemu
import scenario_tests
from common import QEMU_DIR, TOP, run

GUEST = QEMU_DIR / 'guest'
STAGES = GUEST / 'stages'  # one program per stage
PROGRAMS = ('/init', '/bin/', '/stages/')  # what the guest runs
BATTERIES = TOP / 'tests/data/batteries.scn'
CPUS = 2  # of a boot that asks for no more


@dataclasses.dataclass
class Boot:
    name: str
    dir: pathlib.Path
    nodes: list                  # (name, compatible, role or None) of the scripts' node lines
    board: pathlib.Path = None   # a .dts whose root nodes join the tree
    tests: list = dataclasses.field(default_factory=list)  # scripts and stage programs
    cpus: int = CPUS
    shell: bool = False
    module: pathlib.Path = None  # another build of the driver's module than the guest's


def is_script(test):
    return test.suffix == scenario_tests.SUFFIX


def test_name(test):
    """A script's as scenario_tests names it, a stage's its program's."""
    return scenario_tests.name(test) if is_script(test) else test.name


def test_names(boot):
    return [test_name(t) for t in boot.tests]


def virt_tree(out, flavour, cpus):
    """QEMU's own tree for these options (it has a node per CPU), as source."""
    options = qemu.options(flavour, cpus)
    virt = out / f'virt-{hashlib.sha256(" ".join(options).encode()).hexdigest()[:12]}'
    dts = virt.with_suffix('.dts')
    if not dts.exists():
        run(['qemu-system-aarch64', '-M', f'virt,dumpdtb={virt}.dtb', *options],
            "dumping QEMU's virt tree")
        run(['dtc', '-q', '-I', 'dtb', '-O', 'dts', '-o', dts, f'{virt}.dtb'], 'dtc')
    return dts


def root_nodes(dtb):
    return run(['fdtget', '-l', dtb, '/'], 'fdtget').split()


def board_nodes(dts, dtb):
    """The board's root nodes that get a device: with a compatible string
    and available, as the kernel and the host take them."""
    run(['dtc', '-q', '-I', 'dts', '-O', 'dtb', '-o', dtb, dts], f'dtc of {dts}')
    names = []
    for name in root_nodes(dtb):
        has = subprocess.run(['fdtget', dtb, f'/{name}', 'compatible'], capture_output=True)
        status = run(['fdtget', '-d', 'okay', dtb, f'/{name}', 'status'], 'fdtget').strip()
        if has.returncode == 0 and status in ('okay', 'ok'):
            names.append(name)
    return names


NODE_NAME = re.compile(r'^[A-Za-z][A-Za-z0-9,._+-]*$')


def unbootable(nodes, virt_nodes):
    """Why the booted tree cannot hold the nodes as the script names them, if
    it cannot: the name is the platform device's, so no unit address either."""
    for name, _, _ in nodes:
        if len(name) > 63:
            return f'node name {name} is longer than 63 characters'
        if not NODE_NAME.match(name):
            return f'node name {name} is not a device-tree node name'
        if name in virt_nodes:
            return f"node {name} is in QEMU's virt tree"
    return None


def make(boot, virt_dts, guest, seconds):
    """Writes the boot's dtb, boot.conf and initrd into its directory, with
    what the guest (build.Guest) carries; seconds gives each timed stage its
    length, as STAGE_seconds. boot.conf holds the boot's settings and the
    build's names and lists, for the guest's shell files (guest/prologue)."""
    boot.dir.mkdir(parents=True, exist_ok=True)
    board = board_nodes(boot.board, boot.dir / 'board.dtb') if boot.board else []
    if boot.shell:  # a person's scenario lines declare no nodes
        board += [name for name, _, _ in boot.nodes]
    make_dtb(boot, virt_dts)
    conf = {'board': ' '.join(board), 'tests': ' '.join(guest_tests(boot)),
            'shell': '1' if boot.shell else '', 'prompt': qemu.PROMPT,
            **{f'{stage}_seconds': str(n) for stage, n in seconds.items()}, **guest.config}
    (boot.dir / 'boot.conf').write_text(''.join(f'{k}={shlex.quote(v)}\n' for k, v in conf.items()))
    make_initramfs(boot, guest)


def guest_tests(boot):
    """The boot's tests as battct-krun --ktap takes them, each with its name:
    a script by its file and its expected output's in /scenarios/, where the
    guest runs its tests, so that its errors name it as the host's do, and
    its exit status; a stage by its program in /stages/."""
    words = []
    for test in boot.tests:
        if is_script(test):
            words += ['--script', test_name(test), test.name, scenario_tests.expected(test).name,
                      str(scenario_tests.exit_status(test))]
        else:
            words += ['--stage', test_name(test), f'/stages/{test.name}']
    return words


def make_dtb(boot, virt_dts):
    tree = [virt_dts.read_text()]
    if boot.board:
        tree.append(boot.board.read_text().replace('/dts-v1/;', ''))
    tree.append('/ {')
    for name, compatible, role in boot.nodes:
        tree.append(f'\t{name} {{\n\t\tcompatible = "{compatible}";')
        if role is not None:
            tree.append(f'\t\trole = <{role}>;')
        tree.append('\t};')
    tree.append('};\n')
    run(['dtc', '-q', '-I', 'dts', '-O', 'dtb', '-o', boot.dir / 'dtb', '-'], 'dtc of the boot',
        input='\n'.join(tree))


def make_initramfs(boot, guest):
    files = {'/bin/busybox': guest.busybox, '/bin/battct-krun': guest.krun,
             '/bin/failnth': guest.failnth,
             '/init': GUEST / 'init', '/prologue': GUEST / 'prologue',
             '/boot.conf': boot.dir / 'boot.conf',
             f'/data/{BATTERIES.name}': BATTERIES,
             f'/modules/{guest.module.name}': boot.module or guest.module}
    files.update({f'/modules/{m}.ko': guest.modules / 'standins' / f'{m}.ko'
                  for m in guest.config['standins'].split()})
    files.update({f'/stages/{s.name}': s for s in STAGES.iterdir()})
    files.update({f'/stages/{t.name}': t for t in boot.tests if not is_script(t)})
    # Linked from the boot's directory: gen_init_cpio's list is split at
    # blanks, which a script's own directory may hold.
    linked = boot.dir / 'scenarios'
    linked.mkdir(exist_ok=True)
    for script in filter(is_script, boot.tests):
        for source in (script, scenario_tests.expected(script)):
            if source.exists():
                (linked / source.name).unlink(missing_ok=True)
                (linked / source.name).symlink_to(source)
                files[f'/scenarios/{source.name}'] = linked / source.name
    entries = [f'dir /{d} 0755 0 0' for d in
               ('bin', 'dev', 'proc', 'sys', 'tmp', 'modules', 'scenarios', 'stages', 'data')]
    entries += ['nod /dev/console 0600 0 0 c 5 1', 'slink /bin/sh busybox 0777 0 0']
    entries += [f'file {to} {source} {"0755" if to.startswith(PROGRAMS) else "0644"} 0 0'
                for to, source in sorted(files.items())]
    (boot.dir / 'initrd.list').write_text('\n'.join(entries) + '\n')
    with open(boot.dir / 'initrd.cpio', 'wb') as archive:
        run([guest.cpio, boot.dir / 'initrd.list'], 'gen_init_cpio', stdout=archive)
    (boot.dir / 'initrd').write_bytes(gzip.compress((boot.dir / 'initrd.cpio').read_bytes(), 1))
