# SPDX-License-Identifier: MIT
# shellcheck shell=sh # run by sh in the guest
# The agent as a device starts it: sh agent-exec.sh PIDFILE (in the
# scenario's folder), its pid kept. In a mount namespace of its own, a
# scenario named exit0_NAME has /usr/sbin/mcuflash replaced by a stand-in that
# always exits 0, a folder with replace-tool has that file in its place, and
# one with exec-probe puts the probe in front of the tool.
echo $$ >"$1"
agent="swupdate -v -L -k cert.pem -i bundle.swu"
case $SCENARIO in
exit0_*) exec unshare -m sh -c "mount --bind ./exit0 /usr/sbin/mcuflash && exec $agent" ;;
esac
if [ -e ./replace-tool ]; then
    exec unshare -m sh -c "mount --bind ./replace-tool /usr/sbin/mcuflash && exec $agent"
fi
if [ -e ./exec-probe ]; then
    mkdir -p /run/vm/real
    : >/run/vm/real/mcuflash
    exec unshare -m sh -c "mount --bind /usr/sbin/mcuflash /run/vm/real/mcuflash &&
        mount --bind ./exec-probe /usr/sbin/mcuflash && exec $agent"
fi
exec $agent
