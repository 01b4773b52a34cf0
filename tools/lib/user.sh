# SPDX-License-Identifier: MIT
# The user without privileges that what must not run as root runs as: a
# package's build, a check of what another user sees.
# shellcheck shell=bash

# ordinary_user: prints the name of a user without any privileges, made
# when missing, for what must run as someone else; nothing when not run as
# root (only root can become another user).
ordinary_user() {
    ((EUID == 0)) || return 0
    id delay-builder >/dev/null 2>&1 ||
        useradd --system --create-home --user-group --shell /bin/sh delay-builder
    echo delay-builder
}
