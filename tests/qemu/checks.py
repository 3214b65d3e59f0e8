# SPDX-License-Identifier: GPL-2.0
"""A kernel's build checks, each a test of the kernel: the module built for
amd64 against Debian's headers, its imports against the KMI list, a symbol
version for each import, and the booted tree against the binding."""

import os
import shutil
import subprocess

import build
import ktap
from common import TOP, Error, run, shown, step

KMI_IMPORTS = TOP / 'platform/linux/kmi-imports.txt'


def of_kernel(flavour, debian, guest, stages_boot, out):
    """The kernel's build checks, in order: each its name and a function
    that runs it and returns its test."""
    found = []
    if not flavour.fragments:
        found.append(("module built for amd64 against Debian's headers",
                      lambda: amd64_build(debian, out)))
    if flavour.kmi:
        found.append(('imports in the KMI list (scripts/check-imports)', lambda: imports(guest)))
    if 'CONFIG_MODVERSIONS=y' in (guest.kernel.tree / '.config').read_text().splitlines():
        found.append(('a symbol version for each import (__versions)', lambda: versions(guest)))
    if stages_boot:
        found.append(('booted tree against the binding (scripts/check-bindings)',
                      lambda: bindings(stages_boot)))
    return found


def run_check(name, check):
    """The check's test, failed with the error of a step that failed."""
    try:
        test = check()
    except Error as e:
        test = failed(name, e)
    test.name = name
    return test


def failed(name, error):
    """The test of a step that raised the error."""
    return ktap.Test(name, ok=False, directive=f'ERROR {error}',
                     diagnostics=error.details.splitlines()[-40:])


def amd64_build(debian, out):
    """The module built for amd64 against Debian's headers: a build check
    only (objtool runs on every object); that kernel has no device tree."""
    with step('building the modules for amd64'):
        build.modules(out / 'amd64', debian.root / f'usr/src/linux-headers-{debian.abi}-amd64', [])
    return ktap.Test(ok=True)


def imports(guest):
    """The module's imports from the kernel, against the list of those found
    in the KMI: a generic kernel image exports nothing else."""
    done = subprocess.run([TOP / 'scripts/check-imports', *(os.path.relpath(f, TOP) for f in (
        guest.module, KMI_IMPORTS, guest.modules / 'Module.symvers'))], cwd=TOP,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode == 0:
        return ktap.Test(ok=True)
    return ktap.Test(ok=False, directive=f'exit status {done.returncode}',
                     diagnostics=done.stdout.splitlines())


def versions(guest):
    """In a kernel with module versions, a CRC in __versions for each import,
    which the kernel checks at load; modpost leaves out, with a warning, an
    import whose exporter has none."""
    imported = {line.split()[-1] for line in run(['nm', '-u', guest.module], 'nm -u').splitlines()}
    # A module without the section fails with "could not get modversions".
    dump = subprocess.run(['/sbin/modprobe', '--dump-modversions', guest.module],
                          capture_output=True, text=True)
    missing = sorted(imported - {line.split()[-1] for line in dump.stdout.splitlines()})
    if not missing:
        return ktap.Test(ok=True, diagnostics=[f'{len(imported)} imports, each versioned'])
    return ktap.Test(ok=False, directive='no version for ' + ', '.join(missing),
                     diagnostics=dump.stderr.splitlines())


def bindings(b):
    """A stages boot's tree, the demo board in QEMU's, against the binding."""
    dtb = b.dir / 'booted.dtb'
    shutil.copyfile(b.dir / 'dtb', dtb)
    done = subprocess.run([TOP / 'scripts/check-bindings', dtb], cwd=TOP, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    log = b.dir / 'bindings.log'
    log.write_text(done.stdout)
    if done.returncode == 0:
        return ktap.Test(ok=True)
    first = next((line for line in done.stdout.splitlines() if 'FAILED' in line), '')
    return ktap.Test(ok=False, directive=f'{first} (see {shown(log)})')
