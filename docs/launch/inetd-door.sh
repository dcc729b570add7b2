#!/bin/sh
# The store as a plain TCP service, with no BBS in front: inetd (or a systemd socket
# with Accept=yes) runs this script for each connection, the socket on standard input
# and output. It writes the DOOR32.SYS of a guest caller itself.
QUORVAL=${QUORVAL:-/usr/local/bin/quorval}
STORE_DIR=${STORE_DIR:-/srv/bbs/quorval}
GUEST_MINUTES=${GUEST_MINUTES:-30}
export DOOR_COM1=stdio DOOR_CONSOLE=none
export DOOR_DRIVE_C=${DOOR_DRIVE_C:-/srv/bbs}
node_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorval-node.XXXXXX") || exit 1
trap 'rm -rf "$node_dir"' EXIT
# comm type, handle, speed, BBS, record, name, alias, security, minutes, ANSI, node
printf '%s\r\n' 2 0 38400 inetd 1 "Guest Caller" Guest 10 "$GUEST_MINUTES" 1 1 \
    >"$node_dir/DOOR32.SYS"
cd "$STORE_DIR" || exit 1
"$QUORVAL" QUORVAL.CNF "$node_dir/DOOR32.SYS"
