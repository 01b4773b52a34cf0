#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lets 32-bit Wine start on a kernel that runs no 32-bit x86 code itself, by
# handing i386 programs to qemu. Debian's qemu-user-static registers no
# handler for them on amd64, where a normal kernel runs them natively. Needs
# root; does nothing where 32-bit Wine already starts, or where a handler is
# already registered.
set -euo pipefail
wine32=/usr/lib/wine/wine
qemu=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
export QEMU_RESERVED_VA=0x7fff0000

[[ -x $wine32 ]] || exit 0
"$wine32" --version >/dev/null 2>&1 && exit 0
[[ -x $qemu ]] || { echo "enable_wine32: $qemu is missing"; exit 0; }
[[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [[ ! -e $binfmt/qemu-i386 ]]; then
    # The 32-bit x86 ELF executable and shared object header; F opens qemu
    # once, here, so that it serves every mount namespace.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
        >"$binfmt/register"
fi
"$wine32" --version >/dev/null 2>&1 || echo "enable_wine32: 32-bit Wine still cannot start"
