#!/bin/sh
# A BBS that writes DOOR32.SYS with comm type 2 and passes the caller's telnet socket
# to the door as an inherited descriptor, whose number is line 2 of DOOR32.SYS.
# The BBS runs: door32-socket.sh NODE_DIR   (NODE_DIR holds DOOR32.SYS)
node_dir=${1:?usage: door32-socket.sh NODE_DIR}
QUORVAL=${QUORVAL:-/usr/local/bin/quorval}
STORE_DIR=${STORE_DIR:-/srv/bbs/quorval}
export DOOR_CONSOLE=${DOOR_CONSOLE:-none}  # no local screen: the BBS runs unattended
export DOOR_DRIVE_C=${DOOR_DRIVE_C:-/srv/bbs}
cd "$STORE_DIR" || exit 1
exec "$QUORVAL" QUORVAL.CNF "$node_dir/DOOR32.SYS"
