################################################################################
#
# mcuflash
#
################################################################################

# Sources: the release tag from the project's git repository (set the site
# to where it is published). The archive's hash joins mcuflash.hash once the
# tag is published; until then build from a checkout with
# MCUFLASH_OVERRIDE_SRCDIR = /path/to/mcuflash in local.mk.
MCUFLASH_VERSION = v0.1.0
MCUFLASH_SITE = https://git.example.org/mcuflash/mcuflash.git
MCUFLASH_SITE_METHOD = git
MCUFLASH_LICENSE = MIT
MCUFLASH_LICENSE_FILES = LICENSE
MCUFLASH_DEPENDENCIES = i2c-tools

# The device gets the tool alone: no simulated board, no tests.
MCUFLASH_CONF_OPTS = \
	-DMCUFLASH_TOOL_ONLY=ON \
	-DBUILD_TESTING=OFF \
	-DMCUFLASH_UPGRADE_KEY="$(call qstrip,$(BR2_PACKAGE_MCUFLASH_UPGRADE_KEY))"

# The infrastructure's own install step hands its options to the build
# tool's install target (`DESTDIR=$(TARGET_DIR) install/fast` with make),
# which cannot name a component; so install with `cmake --install`, whatever
# the generator, and the tool's component only.
MCUFLASH_INSTALL_TARGET_OPTS = --component tool
define MCUFLASH_INSTALL_TARGET_CMDS
	$(TARGET_MAKE_ENV) DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(MCUFLASH_BUILDDIR) \
		$(MCUFLASH_INSTALL_TARGET_OPTS)
endef

$(eval $(cmake-package))
