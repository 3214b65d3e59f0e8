# SPDX-License-Identifier: GPL-2.0
"""What the boots carry, built for a kernel: the module and the stand-ins,
the scenario runner (the host build's battct-krun, for this machine and
static for the guest), the guest's C programs (static: the fault stage's
failnth) and the kernel's initramfs packer, gen_init_cpio."""

import os
import shlex
import shutil
import subprocess

import boot
import kernel
from common import QEMU_DIR, TOP, Error, run, step


def sources(*dirs):
    """The source files under the directories, relative to the top: a link
    to build output (of a make in platform/linux) would be written through."""
    if (TOP / '.git').exists():
        listed = run(['git', '-C', TOP, 'ls-files', '-z', '--cached', '--others',
                      '--exclude-standard', '--', *dirs], 'listing the sources')
        return [f for f in listed.split('\0') if f and (TOP / f).exists()]
    ignored = set()
    for ignore in (TOP / '.gitignore', TOP / 'platform/linux/.gitignore'):
        if ignore.exists():
            ignored.update(p for p in ignore.read_text().split() if '/' not in p)
    return [str(p.relative_to(TOP)) for d in dirs for p in sorted((TOP / d).rglob('*'))
            if p.is_file() and not any(p.match(pattern) for pattern in ignored)]


def link_sources(tree):
    """A tree of links to the module's sources, where a build writes its
    files, so that the sources stay clean."""
    for link in [p for p in tree.rglob('*') if p.is_symlink()] if tree.exists() else []:
        link.unlink()  # made afresh; the build's own files are kept
    for f in sources('driver', 'include', 'scripts/check-driver-objects', 'platform/linux'):
        (tree / f).parent.mkdir(parents=True, exist_ok=True)
        (tree / f).symlink_to(TOP / f)


def make(args, what):
    done = subprocess.run(['make', '-s', *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors='replace')
    # Without the kernel's vmlinux the modules carry no BTF: not worth a line each.
    output = '\n'.join(line for line in done.stdout.splitlines()
                       if not line.startswith('Skipping BTF generation'))
    if done.returncode:
        raise Error(f'{what} failed', output)


def modules(tree, kdir, make_vars):
    """Builds the module and the stand-ins against kdir in a tree of links;
    returns the directory of the .ko files."""
    link_sources(tree)
    make(['-C', tree / 'platform/linux', f'KDIR={kdir}', 'BATTCT_STANDINS=y', *make_vars],
         f'building the modules against {kdir}')
    return tree / 'platform/linux'


def kleaf_module(tree, source, output, make_vars, symvers, staging, install_dir):
    """Builds the driver alone and installs it into staging as Kleaf's
    kernel_module rule does a package: make -C on the package's directory
    with the kernel's source and output trees apart, M relative to the
    source tree, the outside modules' Module.symvers (its deps) as
    KBUILD_EXTRA_SYMBOLS; stripped, and without depmod, which runs once all
    packages are staged. Returns the directory that holds the installed
    module."""
    link_sources(tree)
    package = tree / 'platform/linux'
    call = ['-C', package, f'KERNEL_SRC={source}', f'O={output}',
            f'M={os.path.relpath(package, source)}', *make_vars]
    make([*call, f'KBUILD_EXTRA_SYMBOLS={symvers}'], f'building the module in {package}')
    shutil.rmtree(staging, ignore_errors=True)
    make([*call, 'modules_install', f'INSTALL_MOD_PATH={staging}',
          f'INSTALL_MOD_DIR={install_dir}', 'INSTALL_MOD_STRIP=1', 'DEPMOD=true'],
         f'installing the module into {staging}')
    release = (output / 'include/config/kernel.release').read_text().strip()
    return staging / 'lib/modules' / release / install_dir


def runners(tree):
    """battct-krun for this machine and for the guest: targets of the host
    build, built in tree as the default preset configures it."""
    if not (tree / 'build.ninja').exists():  # else the build configures again when it must
        run(['cmake', '--preset', 'default', '-B', tree], 'configuring the host build', cwd=TOP)
    run(['cmake', '--build', tree, '--target', 'battct-krun', 'battct-krun-guest'],
        'building battct-krun')
    return tree / 'tests/battct-krun', tree / 'tests/guest/battct-krun'


def guest_program(source, output):
    """Builds a C program for the guest, static, unless it is newer than its
    source and the headers."""
    headers = [TOP / f for f in sources('include')]
    if output.exists() and all(f.stat().st_mtime < output.stat().st_mtime
                               for f in [source, *headers]):
        return output
    output.parent.mkdir(parents=True, exist_ok=True)
    run(['aarch64-linux-gnu-gcc-12', '-std=gnu11', '-O2', '-Wall', '-Wextra', '-Werror',
         '-static', '-pthread', f'-I{TOP / "include"}', source, '-o', output],
        f'building {output.name}')
    return output


def gen_init_cpio(source, output):
    c = source / 'usr/gen_init_cpio.c'
    if not output.exists() or output.stat().st_mtime < c.stat().st_mtime:
        output.parent.mkdir(parents=True, exist_ok=True)
        run(['gcc', '-O2', '-o', output, c], 'building gen_init_cpio')
    return output


def config(krun):
    """The names and lists that battct-krun --print-config gives."""
    text = run([krun, '--print-config'], 'battct-krun --print-config')
    return dict(shlex.split(line)[0].split('=', 1) for line in text.splitlines())


def check_standins(mods, standins):
    """Every stand-in that the build made is one that the guest loads."""
    built = sorted(p.stem for p in (mods / 'standins').glob('*.ko'))
    if built != sorted(standins):
        raise Error(f'stand-ins built: {" ".join(built)}; in the load order: {" ".join(standins)}')


def without_blanks(path):
    # Kbuild's M= cannot hold a space.
    if any(c.isspace() for c in str(path)):
        raise Error(f'Kbuild cannot build in a path with white space: "{path}"')


class Guest:
    """What every boot of a kernel carries, built for it."""

    def __init__(self, flavour, debian, out, jobs):
        self.kernel = kernel.prepare(flavour, debian, out, jobs)
        with step(f'building the modules for the {flavour.name} kernel'):
            self.modules = modules(out / flavour.name / 'modules', self.kernel.tree,
                                   ['ARCH=arm64', *flavour.toolchain.make])
        self.krun_host, self.krun = runners(out / 'host')
        self.config = config(self.krun_host)
        self.module = self.modules / f"{self.config['module']}.ko"
        check_standins(self.modules, self.config['standins'].split())
        self.failnth = guest_program(QEMU_DIR / 'guest/failnth.c', out / 'bin/failnth')
        self.cpio = gen_init_cpio(debian.source, out / 'bin/gen_init_cpio')
        self.busybox = debian.root / 'bin/busybox'
        self.out = out

    def make(self, b, seconds):
        virt = boot.virt_tree(self.out, self.kernel.flavour, b.cpus)
        boot.make(b, virt, self, seconds)
