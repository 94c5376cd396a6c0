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

# The device gets the tool alone: no simulated board, no tests. The build
# type as Buildroot's toolchain file would set it (Release, or Debug with
# BR2_ENABLE_RUNTIME_DEBUG), named here so that it holds whatever the
# project's CMakeLists.txt does when none is given: a release build is the
# size build (cmake/footprint.cmake).
MCUFLASH_CONF_OPTS = \
	-DCMAKE_BUILD_TYPE=$(if $(BR2_ENABLE_RUNTIME_DEBUG),Debug,Release) \
	-DMCUFLASH_TOOL_ONLY=ON \
	-DBUILD_TESTING=OFF \
	-DMCUFLASH_UPGRADE_KEY="$(call qstrip,$(BR2_PACKAGE_MCUFLASH_UPGRADE_KEY))"

# The tool's component only. Buildroot 2023.11 and later install a CMake
# package with `cmake --install`, which takes these options as they are;
# older trees hand them to make's `install/fast` target, which cannot name a
# component. The step below is the newer default, spelled out so that the
# recipe installs the same in both.
MCUFLASH_INSTALL_TARGET_OPTS = --component tool
define MCUFLASH_INSTALL_TARGET_CMDS
	$(TARGET_MAKE_ENV) DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(MCUFLASH_BUILDDIR) \
		$(MCUFLASH_INSTALL_TARGET_OPTS)
endef

$(eval $(cmake-package))
