#!/bin/sh
# Keeps the layers: a file may include headers of its own layer and of the layers below it,
# never above. platform <- doorkit/util <- doorkit/io, host, sysop <- store. setup/ and each
# helper program of tools/ are programs of their own and include only what is listed for them.
# Prints every offending include as FILE:LINE: INCLUDE and fails when there is one.
cd "$(dirname "$0")/.." || exit 2

# The rank of a path's layer; empty for files outside the checked layers.
rank() {
    case "$1" in
        platform/*) echo 0 ;;
        doorkit/util/*) echo 1 ;;
        doorkit/io/* | doorkit/host/* | doorkit/sysop/*) echo 2 ;;
        store/*) echo 3 ;;
        *) echo "" ;;
    esac
}

# What the separate programs may include, as shell patterns of header paths.
allowed_for() {
    case "$1" in
        setup/*) echo "setup/*" ;;
        tools/common/* | tools/dsz/* | tools/pkzip/*) echo "tools/common/*" ;;
        tools/orders/*) echo "tools/orders/* tools/common/* store/order_seal.h store/store_config.h doorkit/util/* platform/*" ;;
        *) echo "" ;;
    esac
}

status=0
# The patterns are matched as patterns, never expanded against the tree ("platform/*"
# must match platform/dos/paths.h, not be replaced by the names of platform's folders).
set -f
for file in $(find platform doorkit store setup tools/common tools/dsz tools/pkzip tools/orders \
    -name '*.cpp' -o -name '*.h' 2>/dev/null | sort); do
    own=$(rank "$file")
    allowed=$(allowed_for "$file")
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | while IFS= read -r hit; do
        line=${hit%%:*}
        header=$(echo "$hit" | sed 's/^[^"]*"\([^"]*\)".*/\1/')
        bad=""
        if [ -n "$allowed" ]; then
            bad=yes
            for pattern in $allowed; do
                # shellcheck disable=SC2254
                case "$header" in $pattern) bad="" ;; esac
            done
        elif [ -n "$own" ]; then
            theirs=$(rank "$header")
            if [ -z "$theirs" ] || [ "$theirs" -gt "$own" ]; then bad=yes; fi
        fi
        [ -n "$bad" ] && echo "$file:$line: includes $header, which its layer may not include"
    done
done > "${TMPDIR:-/tmp}/check-layers.$$"

if [ -s "${TMPDIR:-/tmp}/check-layers.$$" ]; then
    cat "${TMPDIR:-/tmp}/check-layers.$$"
    status=1
else
    echo "layers: every include points down"
fi
rm -f "${TMPDIR:-/tmp}/check-layers.$$"
exit $status
