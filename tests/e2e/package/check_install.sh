#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR
# Installs the build with --strip into a temporary prefix and checks that a
# user gets the program, the manual page, the documents, the example client
# and the example machines, and that the program is stripped and runs.
set -euo pipefail

build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null

failed=0
for file in \
    bin/tarnwick-fanhelper \
    share/man/man8/tarnwick-fanhelper.8 \
    share/doc/tarnwick-fanhelper/README.md \
    share/doc/tarnwick-fanhelper/protocol.md \
    share/doc/tarnwick-fanhelper/simulator.md \
    share/doc/tarnwick-fanhelper/json.md \
    share/doc/tarnwick-fanhelper/examples/fanhelper-client.c; do
    if [[ ! -f "$prefix/$file" ]]; then
        echo "not installed: $file"
        failed=1
    fi
done

# Every example machine of the source tree, so that a new one cannot be missed.
source_dir="$(cd "$(dirname "$0")/../../.." && pwd)"
for machine in "$source_dir"/examples/machines/*.machine; do
    if ! cmp -s "$machine" "$prefix/share/tarnwick-fanhelper/machines/${machine##*/}"; then
        echo "not installed as it is: share/tarnwick-fanhelper/machines/${machine##*/}"
        failed=1
    fi
done

# The guides sit beside the installed README: every relative link in it leads
# to an installed file.
docdir="$prefix/share/doc/tarnwick-fanhelper"
for link in $(grep -oE '\]\([^)#:]+\)' "$docdir/README.md" | sed -E 's/^\]\((.*)\)$/\1/'); do
    if [[ ! -f "$docdir/$link" ]]; then
        echo "the installed README links to $link, which is not installed beside it"
        failed=1
    fi
done

program="$prefix/bin/tarnwick-fanhelper"
# nm, since macOS has no readelf: a stripped program names none of its own
# functions (all in namespace fanhelper, mangled with "9fanhelper"), while a
# Mach-O one keeps the undefined symbols it imports.
if nm "$program" 2>/dev/null | grep -q '9fanhelper'; then
    echo "installed with its symbol table: bin/tarnwick-fanhelper"
    failed=1
fi
# The installed machine is a working one, not merely a file of that name.
if ! TARNWICK_SMC_SIM="$prefix/share/tarnwick-fanhelper/machines/intel-2fan.machine" \
    "$program" status | grep -qx 'fans=2 device=MacBookPro16,1'; then
    echo "the installed program does not run the installed intel-2fan machine"
    failed=1
fi
exit "$failed"
