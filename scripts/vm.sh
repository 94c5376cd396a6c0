#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device, as users call it; its host half (packages, kernel,
# module, initramfs, boot, results) is vm/host.sh, described there and in
# vm/README.md.
exec "$(dirname "$0")/../vm/host.sh" "$@"
