#!/bin/sh
# A BBS that writes PCBOARD.SYS (beside its PCBOARD.DAT and USERS) and runs the door
# with the caller on standard input and output, a pty it owns.
# The BBS runs: pcboard-pty.sh NODE_DIR   (NODE_DIR holds PCBOARD.SYS and PCBOARD.DAT)
node_dir=${1:?usage: pcboard-pty.sh NODE_DIR}
QUORVAL=${QUORVAL:-/usr/local/bin/quorval}
STORE_DIR=${STORE_DIR:-/srv/bbs/quorval}   # QUORVAL.CNF and the store's files
export DOOR_COM1=stdio                     # the caller is on descriptors 0 and 1
export DOOR_DRIVE_C=${DOOR_DRIVE_C:-/srv/bbs}  # C:\ in PCBOARD.DAT and QUORVAL.CNF
cd "$STORE_DIR" || exit 1
exec "$QUORVAL" QUORVAL.CNF "$node_dir"
