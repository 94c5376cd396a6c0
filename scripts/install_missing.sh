#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs those of the named Debian packages that are not installed yet
# (apt-get, as root or through sudo). Package names may carry :ARCH and =VERSION.
#   scripts/install_missing.sh TAG PACKAGE...
set -eu
tag=$1
shift
missing=""
for package in "$@"; do
    name=${package%%=*}
    dpkg-query -W -f '${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $package"
done
[ -n "$missing" ] || exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
echo "$tag: installing$missing" >&2
# Wait for another apt or dpkg (an unattended upgrade, a parallel stage)
# instead of failing at once on its lock.
lock="-o DPkg::Lock::Timeout=600"
apt_lock="$(dirname "$0")/apt_lock.sh shared"
$sudo $apt_lock apt-get $lock update -qq
DEBIAN_FRONTEND=noninteractive $sudo $apt_lock apt-get $lock install -y -qq --no-install-recommends $missing >/dev/null
