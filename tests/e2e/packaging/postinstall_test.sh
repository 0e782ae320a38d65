#!/usr/bin/env bash
# Usage: postinstall_test.sh SOURCE_DIR
# The package's real postinstall in a temporary root, with stand-ins for
# stat, id, plutil and the installed program: whom it installs the daemon
# for (the admin's preset, the installed job's user, a person at the
# console, or nobody), its lines, its status, and the links it makes.
set -euo pipefail

source_dir="$1"
standins="$source_dir/tests/e2e/packaging/standins"
postinstall="$source_dir/packaging/macos/postinstall"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
FANHELPER_STANDIN_PYTHON="$(python3 -c 'import sys; print(sys.executable)')"
export FANHELPER_STANDIN_PYTHON

program=/usr/local/tarnwick-fanhelper/bin/tarnwick-fanhelper
preset=/var/tmp/.tarnwick_fanhelper_user.plist
installed=/Library/LaunchDaemons/com.tarnwick.fanhelper.plist
root="" state=""

# A fresh root holding the package's files, nobody at the console.
fresh_root() {
    root="$work/root.$1"
    state="$work/state.$1"
    mkdir -p "$root/usr/local/tarnwick-fanhelper/bin" "$root/usr/local/tarnwick-fanhelper/share/man/man8" \
        "$root/var/tmp" "$root/Library/LaunchDaemons" "$state"
    cp "$standins/tarnwick-fanhelper" "$root$program"
    : >"$root/usr/local/tarnwick-fanhelper/share/man/man8/tarnwick-fanhelper.8"
    : >"$state/stat"
    printf 'root|0\n_mbsetupuser|248\nalice|501\nbob|503\n' >"$state/users"
}
console() {  # console UID NAME
    printf '/dev/console|%%u|%s\n/dev/console|%%Su|%s\n' "$1" "$2" >>"$state/stat"
}
plist() {  # plist PATH BODY: a property list whose dict holds BODY
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n%s\n</dict>\n</plist>\n' \
        "$2" >"$root$1"
}
preset_file() {  # preset_file OWNER MODE BODY
    plist "$preset" "$3"
    printf '%s|%%u %%Lp|%s %s\n' "$root$preset" "$1" "$2" >>"$state/stat"
}
installed_job() {  # installed_job UID [APP...]; the job's team ids in $job_teams
    local uid="$1" apps="" teams="" team
    for team in ${job_teams:-}; do
        teams="$teams<string>--allowed-team-id</string><string>$team</string>"
    done
    if [[ -n "${job_ceiling:-}" ]]; then
        teams="$teams<string>--thermal-ceiling</string><string>$job_ceiling</string>"
    fi
    if [[ -n "${job_history:-}" ]]; then
        teams="$teams<string>--history-file</string><string>$job_history</string>"
    fi
    shift
    if [[ $# -gt 0 ]]; then
        apps="<key>AssociatedBundleIdentifiers</key><array>$(printf '<string>%s</string>' "$@")</array>"
    fi
    plist "$installed" "<key>Label</key><string>com.tarnwick.fanhelper</string>
<key>ProgramArguments</key><array><string>/Library/PrivilegedHelperTools/com.tarnwick.fanhelper</string>
<string>--daemon</string><string>--socket</string><string>/var/run/com.tarnwick.fanhelper.sock</string>
<string>--allowed-uid</string><string>$uid</string>$teams</array>$apps"
}

# expect NAME STATUS PROGRAM_ARGUMENTS OUTPUT [VOLUME]: runs the postinstall
# and compares its status, the program's arguments ("-" when it must not
# run; spaces between arguments) and its whole output.
expect() {
    local name="$1" status="$2" arguments="$3" output="$4" volume="${5:-/}" got=0
    FANHELPER_POSTINSTALL_ROOT="$root" FANHELPER_STANDIN_STATE="$state" PATH="$standins:$PATH" \
        sh "$postinstall" /tmp/tarnwick-fanhelper.pkg / "$volume" >"$state/out" 2>&1 || got=$?
    local ran="-"
    if [[ -e "$state/program.args" ]]; then
        ran="$(tr '\n' ' ' <"$state/program.args")"
        ran="${ran% }"
    fi
    local out
    out="$(cat "$state/out")"
    out="${out//$root/}"
    if [[ "$got" != "$status" || "$ran" != "$arguments" || "$out" != "$output" ]]; then
        echo "FAILED: $name"
        echo "  status $got (expected $status)"
        echo "  program arguments: $ran"
        echo "  expected:          $arguments"
        echo "  output:"
        sed 's/^/    /' <<<"$out"
        echo "  expected output:"
        sed 's/^/    /' <<<"$output"
        failed=1
    fi
}

finish="install the daemon with: sudo $program --install-daemon --allowed-uid UID"
installed_line() {
    echo "OK daemon_installed label=com.tarnwick.fanhelper socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=$1"
}
nobody() {  # the line when nobody can be chosen
    echo "tarnwick-fanhelper: no user to install the daemon for (at the console: $1, uid $2); $finish, or deploy $preset first"
}

# --- The admin's preset comes first, then the installed job, then the console.
fresh_root preset-uid
console 501 alice
installed_job 504
preset_file 0 644 '<key>uid</key><integer>502</integer>'
expect "a preset uid wins over the installed job and the console" 0 \
    "--install-daemon --allowed-uid 502" \
    "tarnwick-fanhelper: installing for uid 502, from $preset
$(installed_line 502)"

fresh_root preset-user
console 501 alice
preset_file 0 600 '<key>user</key><string>bob</string>'
expect "a preset user is looked up" 0 "--install-daemon --allowed-uid 503" \
    "tarnwick-fanhelper: installing for uid 503, from $preset
$(installed_line 503)"

fresh_root preset-both
preset_file 0 644 '<key>uid</key><string>503</string><key>user</key><string>bob</string>'
expect "a preset uid and user that agree" 0 "--install-daemon --allowed-uid 503" \
    "tarnwick-fanhelper: installing for uid 503, from $preset
$(installed_line 503)"

# A preset that names nobody usable stops the install, whoever is at the
# console: the admin asked for someone else.
for bad in \
    "unknown user|<key>user</key><string>carol</string>|$preset names user carol, who has no account here; $finish" \
    "user like an option|<key>user</key><string>-u</string>|$preset names user -u, who has no account here; $finish" \
    "user with a path|<key>user</key><string>../alice</string>|$preset names user ../alice, who has no account here; $finish" \
    "uid with a command|<key>uid</key><string>501; reboot</string>|$preset gives no uid (a number) and no user; $finish" \
    "negative uid|<key>uid</key><integer>-1</integer>|$preset gives no uid (a number) and no user; $finish" \
    "no key|<key>name</key><string>alice</string>|$preset gives no uid (a number) and no user; $finish" \
    "uid and user that differ|<key>uid</key><integer>501</integer><key>user</key><string>bob</string>|$preset names uid 501 and user bob (uid 503); $finish"; do
    IFS='|' read -r name body message <<<"$bad"
    fresh_root "bad-$RANDOM"
    console 501 alice
    preset_file 0 644 "$body"
    expect "a preset with $name installs nothing" 0 - "tarnwick-fanhelper: $message"
done

fresh_root preset-not-plist
console 501 alice
echo 'uid=502' >"$root$preset"
printf '%s|%%u %%Lp|0 644\n' "$root$preset" >>"$state/stat"
expect "a preset that is no property list installs nothing" 0 - \
    "tarnwick-fanhelper: $preset gives no uid (a number) and no user; $finish"

# One that someone else could have written is not the admin's: ignored.
fresh_root preset-owner
console 501 alice
preset_file 501 644 '<key>uid</key><integer>502</integer>'
expect "a preset owned by a user is ignored" 0 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: ignored $preset: not a file owned by root
tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"

fresh_root preset-mode
console 501 alice
preset_file 0 666 '<key>uid</key><integer>502</integer>'
expect "a preset others may write is ignored" 0 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: ignored $preset: others may write it (mode 666)
tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"

fresh_root preset-link
console 501 alice
plist /var/tmp/elsewhere.plist '<key>uid</key><integer>502</integer>'
ln -s elsewhere.plist "$root$preset"
printf '%s|%%u %%Lp|0 644\n' "$root$preset" >>"$state/stat"
expect "a preset that is a symbolic link is ignored" 0 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: ignored $preset: not a file owned by root
tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"

# --- An upgrade keeps the installed job's user and apps.
fresh_root upgrade
console 501 alice
installed_job 504 com.example.FanApp com.example.Other
expect "an upgrade keeps the installed user and apps" 0 \
    "--install-daemon --allowed-uid 504 --app-bundle-id com.example.FanApp --app-bundle-id com.example.Other" \
    "tarnwick-fanhelper: installing for uid 504, the allowed user of the installed daemon
$(installed_line 504)"

fresh_root upgrade-teams
console 501 alice
job_teams="ABCDE12345 X;reboot" installed_job 504 com.example.FanApp
expect "an upgrade keeps the installed job's team pin" 0 \
    "--install-daemon --allowed-uid 504 --allowed-team-id ABCDE12345 --app-bundle-id com.example.FanApp" \
    "tarnwick-fanhelper: dropped the team X;reboot of the installed job: not a team id
tarnwick-fanhelper: installing for uid 504, the allowed user of the installed daemon
$(installed_line 504)"

fresh_root upgrade-ceiling
job_ceiling=90 installed_job 504
expect "an upgrade keeps the installed job's thermal ceiling" 0 \
    "--install-daemon --allowed-uid 504 --thermal-ceiling 90" \
    "tarnwick-fanhelper: installing for uid 504, the allowed user of the installed daemon
$(installed_line 504)"

fresh_root upgrade-history
job_history=/var/db/fanhelper-history installed_job 504
expect "an upgrade keeps the installed job's history file" 0 \
    "--install-daemon --allowed-uid 504 --history-file /var/db/fanhelper-history" \
    "tarnwick-fanhelper: installing for uid 504, the allowed user of the installed daemon
$(installed_line 504)"

fresh_root upgrade-history-relative
job_history=fanhelper-history installed_job 504
expect "an installed job's relative history file is not passed on" 0 \
    "--install-daemon --allowed-uid 504" \
    "tarnwick-fanhelper: dropped the history file fanhelper-history of the installed job: not an absolute path
tarnwick-fanhelper: installing for uid 504, the allowed user of the installed daemon
$(installed_line 504)"

fresh_root upgrade-preset
installed_job 504 com.example.FanApp
preset_file 0 644 '<key>uid</key><integer>502</integer>'
expect "a preset changes the user of an upgrade, which keeps its apps" 0 \
    "--install-daemon --allowed-uid 502 --app-bundle-id com.example.FanApp" \
    "tarnwick-fanhelper: installing for uid 502, from $preset
$(installed_line 502)"

fresh_root upgrade-odd
console 501 alice
installed_job 'x; reboot' '-x' 'com.example.ok'
expect "an installed job's odd values are not passed on" 0 \
    "--install-daemon --allowed-uid 501 --app-bundle-id com.example.ok" \
    "tarnwick-fanhelper: dropped the app -x of the installed job: not a bundle identifier
tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"

# --- The console, when it is a person.
fresh_root console
console 501 alice
expect "the person at the console" 0 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"
check_link() {  # check_link LINK TARGET
    if [[ ! -L "$root$1" || "$(readlink "$root$1")" != "$root$2" ]]; then
        echo "FAILED: $1 is not a link to $2"
        failed=1
    fi
}
check_link /usr/local/bin/tarnwick-fanhelper "$program"
check_link /usr/local/share/man/man8/tarnwick-fanhelper.8 /usr/local/tarnwick-fanhelper/share/man/man8/tarnwick-fanhelper.8

for nobody_case in "Setup Assistant|248|_mbsetupuser" "the login window|0|root" \
    "a system account|200|_daemon" "a name without an account|502|ghost" \
    "a name of another uid|505|alice"; do
    IFS='|' read -r name uid user <<<"$nobody_case"
    fresh_root "nobody-$RANDOM"
    console "$uid" "$user"
    expect "no install for $name at the console" 0 - "$(nobody "$user" "$uid")"
done
fresh_root no-console
expect "no install when /dev/console cannot be read" 0 - "$(nobody nobody none)"

# --- The rest: another volume, a failing install, what the links replace.
fresh_root volume
console 501 alice
expect "another volume: nothing is installed or linked" 0 - \
    "tarnwick-fanhelper: installed on /Volumes/Other, not the startup disk; $finish" /Volumes/Other
if [[ -e "$root/usr/local/bin" ]]; then
    echo "FAILED: a package on another volume linked into the startup disk's /usr/local"
    failed=1
fi

fresh_root failing
console 501 alice
echo 1 >"$state/program.status"
expect "a failed daemon install fails the package" 1 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: installing for uid 501, alice at the console
ERROR daemon_install_failed stand-in"

fresh_root existing
console 501 alice
mkdir -p "$root/usr/local/bin" "$root/usr/local/share/man/man8"
chmod 0775 "$root/usr/local/bin"
echo "built from source" >"$root/usr/local/bin/tarnwick-fanhelper"
ln -s /old/place.8 "$root/usr/local/share/man/man8/tarnwick-fanhelper.8"
expect "a file in the link's place is kept; an old link is replaced" 0 "--install-daemon --allowed-uid 501" \
    "tarnwick-fanhelper: /usr/local/bin/tarnwick-fanhelper is not a link; left as it is (remove it to use $program)
tarnwick-fanhelper: installing for uid 501, alice at the console
$(installed_line 501)"
check_link /usr/local/share/man/man8/tarnwick-fanhelper.8 /usr/local/tarnwick-fanhelper/share/man/man8/tarnwick-fanhelper.8
if [[ "$(cat "$root/usr/local/bin/tarnwick-fanhelper")" != "built from source" ||
    "$(stat -c %a "$root/usr/local/bin" 2>/dev/null || command stat -f %Lp "$root/usr/local/bin")" != 775 ]]; then
    echo "FAILED: the existing /usr/local/bin or the file in it was changed"
    failed=1
fi
exit "$failed"
