# SPDX-License-Identifier: GPL-2.0
"""The kernels: Debian's packages, each flavour's entry, and the
configuration and cached build of those built from Debian's source of the
image's version, as tinyconfig plus the fragments in tests/qemu/kernels/."""

import dataclasses
import hashlib
import pathlib
import re
import shutil
import subprocess

from common import QEMU_DIR, Error, run, step

FRAGMENTS = QEMU_DIR / 'kernels'


@dataclasses.dataclass(frozen=True)
class Toolchain:
    make: tuple                # make variables, for the kernel and the modules
    thin_lto_linker: str = ''  # lld runs ThinLTO on every core unless told


GCC = Toolchain(('CROSS_COMPILE=aarch64-linux-gnu-',))
CLANG = Toolchain(('LLVM=-16',), 'ld.lld-16')


@dataclasses.dataclass(frozen=True)
class Flavour:
    name: str
    summary: str
    toolchain: Toolchain
    fragments: tuple = ()  # none: Debian's own image and headers
    cpu: tuple = ('-cpu', 'cortex-a57')
    kmi: bool = False      # the module's imports checked against the KMI's
    kleaf: bool = False    # the module also built and installed as Kleaf builds a package
    boot_args: str = ''    # on the kernel's command line, after the stage's own


FLAVOURS = {f.name: f for f in (
    Flavour('debian', "Debian's arm64 kernel image, the distribution's ABI", GCC),
    # Every slab cache marked for failslab, less those whose allocations come
    # at times of their own (kmemleak's and the object debugger's records,
    # the IDR's nodes): the fault stage fails marked caches only, so that the
    # N-th allocation of a call is the same from one call to the next.
    Flavour('debug', 'gcc; KASAN, lockdep, atomic-sleep, list, object and leak checks, '
            'soft-lockup and hung-task detection, UBSAN, slab fault injection',
            GCC, ('qemu', 'debug'),
            boot_args='slub_debug=A;-,kmemleak_object,debug_objects_cache,radix_tree_node'),
    Flavour('gki', "clang with lld, configured as a phone's generic kernel image: kCFI, "
            'shadow call stack, ThinLTO, full preemption, high-resolution timers, module '
            'versions, trapping bounds checks, KFENCE, hardening; pointer authentication and '
            'BTI enforced by the CPU',
            CLANG, ('qemu', 'gki'), ('-cpu', 'max,pauth-impdef=on'), kmi=True, kleaf=True),
    # A smoke check: see its fragment.
    Flavour('kcsan', 'gcc; the data-race detector, full preemption', GCC, ('qemu', 'kcsan')),
)}


@dataclasses.dataclass(frozen=True)
class Debian:
    """What tests/qemu/setup unpacked: the image's ABI and version, the
    packages' root and the kernel source."""
    abi: str
    version: str
    root: pathlib.Path
    source: pathlib.Path


@dataclasses.dataclass(frozen=True)
class Kernel:
    flavour: Flavour
    image: pathlib.Path
    tree: pathlib.Path  # what modules are built against


def debian(out):
    """Debian's packages, unpacked into out by tests/qemu/setup (which
    reports its steps)."""
    done = subprocess.run([QEMU_DIR / 'setup', out], stdout=subprocess.PIPE, text=True)
    if done.returncode:
        raise Error('tests/qemu/setup failed')
    abi, version = done.stdout.split()
    return Debian(abi, version, out / 'root', out / 'linux-source-6.1')


# Fragment lines that must reach .config as they are.
OPTION = re.compile(r'^(CONFIG_|# CONFIG_.* is not set$)')


def prepare(flavour, debian, out, jobs):
    """The flavour's kernel, built first where it is not Debian's."""
    if not flavour.fragments:
        return Kernel(flavour, debian.root / f'boot/vmlinuz-{debian.abi}-arm64',
                      debian.root / f'usr/src/linux-headers-{debian.abi}-arm64')
    tree = out / flavour.name / 'linux'
    make = ['make', '-s', '-C', debian.source, f'O={tree}', 'ARCH=arm64',
            *flavour.toolchain.make, f'-j{jobs}']
    if flavour.toolchain.thin_lto_linker:
        make.append(f'LD={flavour.toolchain.thin_lto_linker} --thinlto-jobs={jobs}')
    fragments = [FRAGMENTS / f'{name}.config' for name in flavour.fragments]
    # A new source version, fragment or toolchain builds afresh.
    digest = hashlib.sha256(' '.join(flavour.toolchain.make).encode())
    for fragment in fragments:
        digest.update(fragment.read_bytes())
    stamp = f'{debian.version} {digest.hexdigest()}\n'
    stamp_file = tree / '.battct-stamp'
    if not stamp_file.exists() or stamp_file.read_text() != stamp:
        with step(f'configuring the {flavour.name} kernel'):
            configure(flavour.name, tree, make, fragments)
        stamp_file.write_text(stamp)
    # Otherwise make finds little to do.
    with step(f'building the {flavour.name} kernel'):
        run(make + ['Image', 'modules'], f'building the {flavour.name} kernel')
    return Kernel(flavour, tree / 'arch/arm64/boot/Image', tree)


def configure(name, tree, make, fragments):
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir(parents=True)
    run(make + ['tinyconfig'], f'configuring the {name} kernel', stdout=subprocess.DEVNULL)
    wanted = ''.join(fragment.read_text() for fragment in fragments)
    with open(tree / '.config', 'a') as config:
        config.write(wanted)
    run(make + ['olddefconfig'], f'configuring the {name} kernel', stdout=subprocess.DEVNULL)
    # Kconfig drops what its dependencies rule out, silently.
    taken = set((tree / '.config').read_text().splitlines())
    missing = [line for line in wanted.splitlines() if OPTION.match(line) and line not in taken]
    if missing:
        raise Error(f"the {name} kernel's configuration did not take", '\n'.join(missing))
