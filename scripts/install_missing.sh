#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the named jobs need (scripts/packages.sh) and is not there
# yet, as root or through sudo: the architectures they build for, one
# apt-get update and one apt-get install. Checks first; nothing to do, no apt
# call. With MCUFLASH_INSTALLED=1 (the test command's stages, after its one
# install step) it only checks, and a missing package is an error: stages run
# at once, and apt must never run twice at the same time.
#   scripts/install_missing.sh JOB...
set -eu
cd "$(dirname "$0")/.."
tag=install
. scripts/lib.sh
. scripts/packages.sh
[ $# -gt 0 ] || die "usage: scripts/install_missing.sh JOB... (jobs: $(package_jobs))"

# Status 1 when apt's lists cannot tell yet.
wanted() { # JOB...
    local job
    for job in "$@"; do
        packages "$job" || return 1
    done
}
missing_of() { # PACKAGE...
    local package
    for package in "$@"; do
        dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' || echo "$package"
    done | sort -u | tr '\n' ' ' | sed 's/ $//'
}

arches=""
for job in "$@"; do
    for arch in $(job_arches "$job"); do
        dpkg --print-foreign-architectures | grep -qx "$arch" || arches="$arches $arch"
    done
done
# shellcheck disable=SC2086 # a list of names
arches=$(printf '%s\n' $arches | sort -u | tr '\n' ' ' | sed 's/ $//')
# shellcheck disable=SC2046 # a list of package names
if list=$(wanted "$@"); then missing=$(missing_of $list); else missing="(what the lists name)"; fi
[ -n "$arches$missing" ] || exit 0

what="${missing:+packages $missing}${missing:+${arches:+ and }}${arches:+architectures $arches}"
if [ "${MCUFLASH_INSTALLED:-}" = 1 ]; then
    die "$* need $what, which the install step did not install (scripts/packages.sh)"
fi
started=$(date +%s)
for arch in $arches; do
    apt_serial apt_waiting dpkg --add-architecture "$arch" || die "cannot add the architecture $arch"
done
echo "$tag: $*: apt-get update" >&2
apt_get update -qq || die "apt-get update failed"
list=$(wanted "$@") || die "apt's lists do not tell what $* need (the kernel's ABI, an update agent's libraries)"
# shellcheck disable=SC2086 # a list of package names
missing=$(missing_of $list)
if [ -n "$missing" ]; then
    echo "$tag: $*: installing $(echo "$missing" | wc -w) packages: $missing" >&2
    # shellcheck disable=SC2086 # a list of package names
    apt_get install -y -qq --no-install-recommends $missing >/dev/null || die "apt-get install failed"
fi
echo "$tag: $*: done in $(($(date +%s) - started))s" >&2
