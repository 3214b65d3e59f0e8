# SPDX-License-Identifier: GPL-2.0
"""A kernel's build checks, each a test of the kernel: the module built for
amd64 against Debian's headers, its imports against the KMI list, a symbol
version for each import, the module built and installed as Kleaf builds a
package, and the booted tree against the binding."""

import os
import shutil
import subprocess

import build
import ktap
from common import TOP, Error, run, shown, step

KMI_IMPORTS = TOP / 'platform/linux/kmi-imports.txt'
# Where Kleaf's kernel_module installs a package's modules below the release.
KLEAF_INSTALL_DIR = 'extra/platform/linux'


def of_kernel(flavour, debian, guest, stages_boot, out, kleaf=None):
    """The kernel's build checks, in order: each its name and a function
    that runs it and returns its test. kleaf: the test of the Kleaf-style
    build, made already (its module is a boot's)."""
    found = []
    if not flavour.fragments:
        found.append(("module built for amd64 against Debian's headers",
                      lambda: amd64_build(debian, out)))
    if flavour.kmi:
        found.append(('imports in the KMI list (scripts/check-imports)', lambda: imports(guest)))
    if 'CONFIG_MODVERSIONS=y' in (guest.kernel.tree / '.config').read_text().splitlines():
        found.append(('a symbol version for each import (__versions)', lambda: versions(guest)))
    if kleaf:
        found.append(('module built and installed as Kleaf builds a package (KERNEL_SRC, O, M)',
                      lambda: kleaf))
    if stages_boot:
        found.append(('booted tree against the binding (scripts/check-bindings)',
                      lambda: bindings(stages_boot)))
    return found


def run_check(name, check):
    """The check's test, failed with the error of a step that failed."""
    try:
        test = check()
    except Error as e:
        test = failed(e)
    test.name = name
    return test


def failed(error, name=''):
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


def symbols(ko):
    """What a module imports (nm -u) and the CRCs of its __versions section
    by symbol, with modprobe's complaint if it has none ("could not get
    modversions")."""
    imported = {line.split()[-1] for line in run(['nm', '-u', ko], 'nm -u').splitlines()}
    done = subprocess.run(['/sbin/modprobe', '--dump-modversions', ko], capture_output=True,
                          text=True)
    return imported, {line.split()[-1]: line.split()[0] for line in done.stdout.splitlines()}, \
        done.stderr


def versions(guest):
    """In a kernel with module versions, a CRC in __versions for each import,
    which the kernel checks at load; modpost leaves out, with a warning, an
    import whose exporter has none."""
    imported, crcs, complaint = symbols(guest.module)
    missing = sorted(imported - crcs.keys())
    if not missing:
        return ktap.Test(ok=True, diagnostics=[f'{len(imported)} imports, each versioned'])
    return ktap.Test(ok=False, directive='no version for ' + ', '.join(missing),
                     diagnostics=complaint.splitlines())


def kleaf_build(guest, debian, out):
    """The module built and installed as Kleaf's kernel_module builds a
    package, which must import the same symbols with the same versions as
    the stage's own build: the check's test, and the installed module if
    it passed."""
    flavour = guest.kernel.flavour
    work = out / flavour.name / 'kleaf'
    try:
        with step(f'building the module for the {flavour.name} kernel as Kleaf does'):
            installed = build.kleaf_module(
                work / 'src', debian.source, guest.kernel.tree, flavour.toolchain.make,
                guest.modules / 'Module.symvers', work / 'staging', KLEAF_INSTALL_DIR)
        module = installed / guest.module.name
        if not module.exists():
            return ktap.Test(ok=False, directive=f'not installed as {shown(module)}'), None
        ours, theirs = symbols(guest.module)[:2], symbols(module)[:2]
    except Error as e:
        return failed(e), None

    def described(symbol, imported, crcs):
        return f'{"imported" if symbol in imported else "not imported"}, {crcs.get(symbol, "no CRC")}'
    differing = [f"{symbol}: {described(symbol, *ours)} in the stage's build, "
                 f"{described(symbol, *theirs)} in Kleaf's"
                 for symbol in sorted({*ours[0], *ours[1], *theirs[0], *theirs[1]})
                 if described(symbol, *ours) != described(symbol, *theirs)]
    if differing:
        return ktap.Test(ok=False, directive="imports or versions differ from the stage's build",
                         diagnostics=differing), None
    return ktap.Test(ok=True, diagnostics=[f'installed as {shown(module)}']), module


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
