#!/usr/bin/env bash
# Usage: release_test.sh SOURCE_DIR
# scripts/release on a tag of a small repository of its own: the tarball is
# the tag's tree (not a later commit, not the working tree) under
# tarnwick-fanhelper-<version>/, its checksum file checks, and the formula is
# the tag's with only its url and sha256 set; a name that is no tag, or a tag
# not named after its version, is refused with nothing written.
set -euo pipefail

source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failed=1
    fi
}
sha256_of() {
    if command -v shasum >/dev/null; then shasum -a 256 "$1"; else sha256sum "$1"; fi | cut -d' ' -f1
}
checksum_checks() {
    if command -v shasum >/dev/null; then shasum -a 256 -c "$1"; else sha256sum -c "$1"; fi >/dev/null
}

repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/packaging/homebrew"
cp "$source_dir/scripts/release" "$repo/scripts/"
cp "$source_dir/packaging/homebrew/tarnwick-fanhelper.rb" "$repo/packaging/homebrew/"
printf 'project(tarnwick-fanhelper VERSION 1.2.3 LANGUAGES CXX)\n' >"$repo/CMakeLists.txt"
echo tagged >"$repo/content.txt"
git() { command git -C "$repo" -c user.name=test -c user.email=test@invalid -c commit.gpgsign=false -c tag.gpgsign=false "$@"; }
git init -q
git add -A
git commit -q -m tagged
git tag -a v1.2.3 -m v1.2.3
git tag v9.9.9
git branch topic
echo later >"$repo/content.txt"
git commit -q -am later
echo "not committed" >"$repo/content.txt"

# --- The release of v1.2.3, to the formula's own url folder.
out="$work/out"
check "the release of a tag succeeds" "$repo/scripts/release" v1.2.3 "$out" >"$work/log"
tarball="$out/tarnwick-fanhelper-1.2.3.tar.gz"
check "the tarball holds the tag's tree under its top folder" \
    test "$(tar -xzOf "$tarball" tarnwick-fanhelper-1.2.3/content.txt)" = tagged
check "every entry is under tarnwick-fanhelper-1.2.3/" \
    test -z "$(tar -tzf "$tarball" | grep -v '^tarnwick-fanhelper-1\.2\.3/' || true)"
release_checksum_checks() { (cd "$out" && checksum_checks tarnwick-fanhelper-1.2.3.tar.gz.sha256); }
check "the checksum file checks" release_checksum_checks
sha="$(sha256_of "$tarball")"
expected="$work/expected.rb"
sed -e 's|^  url ".*"$|  url "https://releases.tarnwick.invalid/tarnwick-fanhelper/tarnwick-fanhelper-1.2.3.tar.gz"|' \
    -e "s|^  sha256 \".*\"\$|  sha256 \"$sha\"|" \
    "$repo/packaging/homebrew/tarnwick-fanhelper.rb" >"$expected"
check "the formula is the template with the url and sha256 set" diff -u "$expected" "$out/tarnwick-fanhelper.rb"
if command -v ruby >/dev/null; then
    check "the formula parses as Ruby" ruby -c "$out/tarnwick-fanhelper.rb" >/dev/null
fi
check "nothing else is left in the output folder" \
    test "$(ls -A "$out" | tr '\n' ' ')" = "tarnwick-fanhelper-1.2.3.tar.gz tarnwick-fanhelper-1.2.3.tar.gz.sha256 tarnwick-fanhelper.rb "
check "a second run makes the same tarball" "$repo/scripts/release" v1.2.3 "$work/again" >/dev/null
check "... byte for byte" cmp -s "$tarball" "$work/again/tarnwick-fanhelper-1.2.3.tar.gz"

# --- Another url folder.
check "--url-base sets the url" "$repo/scripts/release" --url-base "file://$work/pub/" v1.2.3 "$work/pub" >/dev/null
check "... to that folder's tarball" \
    grep -qx "  url \"file://$work/pub/tarnwick-fanhelper-1.2.3.tar.gz\"" "$work/pub/tarnwick-fanhelper.rb"

# --- Refusals: an error on standard error, status 1 (64 for usage), nothing written.
refused() {  # refused STATUS MESSAGE ARGUMENTS...
    local status="$1" message="$2" got=0
    shift 2
    "$repo/scripts/release" "$@" "$work/refused" >"$work/refused.out" 2>"$work/refused.err" || got=$?
    check "release $* exits $status" test "$got" = "$status"
    check "release $* says: $message" grep -qF -- "$message" "$work/refused.err"
    check "release $* writes nothing" test -z "$(ls -A "$work/refused" 2>/dev/null)"
}
refused 1 "release: v1.0.0 is not a tag of this repository" v1.0.0
refused 1 "release: topic is not a tag of this repository" topic
refused 1 "release: the tag v9.9.9 is not named after its version 1.2.3 (v1.2.3)" v9.9.9
refused 1 "the url may hold no quote" --url-base 'https://x.invalid/a"b' v1.2.3
refused 64 "usage: scripts/release" --sign v1.2.3
exit "$failed"
