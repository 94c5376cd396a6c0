#!/bin/sh
# SPDX-License-Identifier: MIT
# Every job that a script or a document hands `scripts/install_missing.sh`
# is a job of scripts/packages.sh: an unknown name ("packages: no job ...")
# stops the script that names it on every machine, whatever is installed.
# A call is a line whose first word is the script (the documents' blocks
# too); only literal words count, a call through a variable is its
# script's own, and words after a comment or an operator are not jobs.
#   install_jobs.sh SOURCE_DIR
set -u
cd "$1" || exit 2
. scripts/lib.sh
. scripts/packages.sh
jobs=" $(package_jobs) "
calls=$(grep -rnoE --exclude-dir='build*' --exclude-dir=.git \
    '^[[:space:]]*[^#[:space:]]*install_missing\.sh"?( +[a-z][a-z0-9-]*)+' . |
    sed 's/:[[:space:]]*[^:[:space:]]*install_missing\.sh"\{0,1\}/:install_missing.sh/')
[ -n "$calls" ] || { echo "FAIL: no call of the install script was found"; exit 1; }
status=0
count=0
while IFS= read -r call; do
    place=${call%%:install_missing.sh*}
    for job in ${call#*install_missing.sh}; do
        count=$((count + 1))
        case $jobs in
        *" $job "*) ;;
        *) echo "FAIL: $place hands install_missing.sh '$job', no job of scripts/packages.sh ($jobs)"; status=1 ;;
        esac
    done
done <<EOF_CALLS
$calls
EOF_CALLS
[ "$status" = 0 ] && echo "install_jobs: the $count jobs that the calls of the install script name are all known"
exit "$status"
