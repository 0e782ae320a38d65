#!/usr/bin/env bash
# Usage: make_package_options_test.sh SOURCE_DIR
# scripts/make-macos-package refuses, before it builds anything, a signed
# package around an ad-hoc-signed program and a notarization of an unsigned
# package; options it accepts get as far as the Mac check (off a Mac).
set -euo pipefail

script="$1/scripts/make-macos-package"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
while IFS='|' read -r status message arguments; do
    read -ra argv <<<"$arguments"
    if [[ "$status" == 1 && "$(uname -s)" == Darwin ]]; then
        continue  # a Mac would build the package
    fi
    got=0
    "$script" "${argv[@]}" "$work/out" >"$work/stdout" 2>"$work/stderr" || got=$?
    if [[ "$got" != "$status" ]] || ! grep -qxF -- "$message" "$work/stderr" || [[ -e "$work/out" ]]; then
        echo "FAILED: make-macos-package $arguments: status $got (expected $status), nothing built; said:"
        cat "$work/stderr"
        echo "expected: $message"
        failed=1
    fi
done <<'CASES'
64|make-macos-package: --sign needs --codesign: the notary service refuses a package whose program is signed ad hoc|--sign Installer
64|make-macos-package: --notarize needs --sign and --codesign: only a signed package can be notarized|--codesign App --notarize profile
64|make-macos-package: --sign needs --codesign: the notary service refuses a package whose program is signed ad hoc|--sign Installer --notarize profile
64|make-macos-package: unknown option --staple|--staple
1|make-macos-package: pkgbuild and productbuild exist only on macOS|--codesign App --sign Installer --notarize profile
CASES
exit "$failed"
