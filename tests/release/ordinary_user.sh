# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests that build as someone else: sets ordinary_user to a
# user without any privileges, made when missing, or to nothing when not
# run as root (only root can become another user).
ordinary_user=
if ((EUID == 0)); then
    ordinary_user=delay-builder
    id "$ordinary_user" >/dev/null 2>&1 ||
        useradd --system --create-home --user-group --shell /bin/sh "$ordinary_user"
fi
