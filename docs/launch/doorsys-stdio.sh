#!/bin/sh
# A BBS that writes DOOR.SYS (COM1: on line 1) and runs the door as a standard I/O
# door: the caller's connection is the door's standard input and output, and the BBS
# itself speaks telnet to the caller.
# The BBS runs: doorsys-stdio.sh NODE_DIR   (NODE_DIR holds DOOR.SYS)
node_dir=${1:?usage: doorsys-stdio.sh NODE_DIR}
QUORVAL=${QUORVAL:-/usr/local/bin/quorval}
STORE_DIR=${STORE_DIR:-/srv/bbs/quorval}
export DOOR_COM1=stdio
export DOOR_DRIVE_C=${DOOR_DRIVE_C:-/srv/bbs}
cd "$STORE_DIR" || exit 1
exec "$QUORVAL" QUORVAL.CNF "$node_dir/DOOR.SYS"
