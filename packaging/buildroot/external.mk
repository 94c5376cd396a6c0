include $(sort $(wildcard $(BR2_EXTERNAL_MCUFLASH_PATH)/*/*.mk))
# SPDX-License-Identifier: MIT
# This folder as a br2-external tree. The include comes first: check-package
# takes a .mk that does not start with it for a package and wants a banner.
