# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the scenarios' run.sh
# Mender's client on the virtual device as a device runs it in standalone
# mode (examples/mender), sourced by the scenarios' run.sh after the virtual
# device's helpers. Each scenario's folder holds the artifact the test
# built (artifact.mender), the public half of the key it is signed with
# (verify-key.pem), the example's mender.conf and its update module (mcu).
# Sourcing it sets the device up as its firmware build leaves it: the
# configuration, the device type, the artifact it runs (halvern-base), the
# module, and an empty data directory.
#   agent_run RUN    mender install artifact.mender, then mender commit, as an
#                    integrator runs them: RUN.out, RUN.err, RUN.status (the
#                    install's), RUN.commit (the commit's output and, last,
#                    its status) in $RESULT, the install's pid in RUN.pid, and
#                    RUN.artifact, RUN.provides: what mender show-artifact and
#                    mender show-provides say afterwards
. ./agent_common.sh
mkdir -p /etc/mender /usr/share/mender/modules/v3
cp mender.conf /etc/mender/mender.conf
cp verify-key.pem /etc/mender/artifact-verify-key.pem
echo "artifact_name=halvern-base" >/etc/mender/artifact_info
cp mcu /usr/share/mender/modules/v3/mcu
rm -rf /var/lib/mender
mkdir -p /var/lib/mender
echo "device_type=halvern" >/var/lib/mender/device_type

agent_run() { # RUN
    local status=0
    rm -f "$RESULT/$1.status"
    (agent_exec "$RESULT/$1.pid" mender install "$PWD/artifact.mender") \
        >"$RESULT/$1.out" 2>"$RESULT/$1.err" || status=$?
    echo "$status" >"$RESULT/$1.status"
    status=0
    mender commit >"$RESULT/$1.commit" 2>&1 || status=$?
    echo "status $status" >>"$RESULT/$1.commit"
    mender show-artifact >"$RESULT/$1.artifact" 2>/dev/null
    mender show-provides >"$RESULT/$1.provides" 2>/dev/null
}
