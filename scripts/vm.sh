#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device, as users call it: its guest image (kernel, module,
# initramfs) is vm/image.sh's, booting it and bringing the results back
# vm/boot.sh's, both described there and in vm/README.md.
#   scripts/vm.sh [--arch ARCH] image [swupdate|rauc|mender...]
#   scripts/vm.sh [--arch ARCH] run SCENARIOS_DIR RESULTS_DIR
#   scripts/vm.sh [--arch ARCH] shell [SCENARIOS_DIR [RESULTS_DIR]]
vm=$(dirname "$0")/../vm
case ${1:-} in
--arch) [ "${3:-}" != image ] || { arch=$2; shift 3; exec "$vm/image.sh" --arch "$arch" "$@"; } ;;
image) shift; exec "$vm/image.sh" "$@" ;;
esac
exec "$vm/boot.sh" "$@"
