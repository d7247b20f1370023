#!/usr/bin/env bash
# Two hosts, one repository: product roots A and B (client names hostA and
# hostB) share a repository served by "rclone serve restic" on loopback. A
# backs up a small tree; B attaches with the exported password file. The
# real xkp of host B under Xvfb, driven with xdotool:
#   1. File, Configuration...: "Client to browse for restores" set to hostA;
#   2. File, Browse backups (restore), A's directory typed in: A's images and
#      files are listed (the commands the window ran are traced with
#      XKP_DEBUG=gkc; the screenshots show the lists);
#   3. "Specify Destination Path..." sends A's directory to a path of B's
#      own; report.txt chosen in the file list, then the whole directory,
#      are restored there: compared byte for byte with A's files.
# Screenshots go to BUILD/e2e-artifacts/browse_client/.
#   tests/e2e/browse_client.sh BUILD_DIR
set -uo pipefail
. "$(dirname "$0")/common.bash"
e2e_begin browse_client "$1"
command -v rclone >/dev/null || fail "rclone is not installed (scripts/setup)"

# A product root of its own for one host: the staged programs, catalog and
# help, and kp.conf naming the server demo and the client.
host_root() { # DIR CLIENT
    mkdir -p "$1/sorvane"
    for d in msg app-defaults; do ln -s "$stage/$d" "$1/$d"; done
    for d in bin help; do ln -s "$stage/sorvane/$d" "$1/sorvane/$d"; done
    printf 'SERVER = demo\nCLIENT_NAME = %s\n' "$2" >"$1/sorvane/kp.conf"
}
host_root "$work/A" hostA
host_root "$work/B" hostB
mkdir -p "$work/home"
export HOME=$work/home LANG=C.UTF-8 TMPDIR=$work
bin=$stage/sorvane/bin

# The rest server, on a free loopback port.
for _ in $(seq 20); do
    port=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
rclone serve restic --addr "127.0.0.1:$port" --user u --pass secret "$work/rest" \
    >"$work/rclone.log" 2>&1 &
rest=$!
trap 'kill "$rest" 2>/dev/null; e2e_cleanup' EXIT
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
location=rest:http://u:secret@127.0.0.1:$port/shared/

# Host A backs up its tree.
data=$work/a-data
mkdir -p "$data/sub"
printf 'report of host A\n' >"$data/report.txt"
printf 'notes kept on A\n' >"$data/sub/notes.txt"
XKP_ROOT=$work/A "$bin/kpadmin" init-server demo --repository "$location" >/dev/null 2>&1 ||
    fail "host A: kpadmin init-server"
XKP_ROOT=$work/A "$bin/kpbackup" -w "$data" >/dev/null 2>&1 || fail "host A: backup"
XKP_ROOT=$work/A "$bin/kpadmin" export demo "$work/keys" >/dev/null 2>&1 || fail "host A: export"
# Host B attaches with A's password file; it has no image of its own.
export XKP_ROOT=$work/B
"$bin/kpadmin" init-server demo --password-file "$work/keys" >"$work/attach.out" 2>&1 ||
    fail "host B: kpadmin init-server: $(cat "$work/attach.out")"

e2e_display

mkdir -p "$work/b-place"
cd "$work/b-place"
XKP_DEBUG=gkc "$xkp" >"$work/xkp.out" 2>&1 &
app=$!
main=$(find_main)
[ -n "$main" ] || fail "the main window did not appear"
xdotool windowfocus --sync "$main"
sleep 1
shot 01-host-b

# 1. The client to browse: hostA.
menu f C
config=$(window_of xkp_config)
[ -n "$config" ] || fail "the configuration dialog did not open"
shot 02-configuration
retype "$config" 300 120 hostA
shot 03-client-hostA
click_in "$config" 96 474
sleep 0.5
xdotool search --onlyvisible --name '^xkp_config$' >/dev/null 2>&1 &&
    fail "the configuration dialog stayed open"

# 2. Browse backups (restore), in A's directory.
menu f b
retype "$main" 500 48 "$data/"
xdotool key Return
sleep 1.5
shot 04-browse-hostA
grep -q 'debug popen:.*kpclimagelist.* -client hostA' "$work/xkp.out" ||
    fail "no image list of hostA was asked for: $(grep 'debug popen' "$work/xkp.out")"
grep -q "debug popen:.*kplist.*-C hostA.*$data" "$work/xkp.out" ||
    fail "no listing of hostA's directory was asked for: $(grep 'debug popen' "$work/xkp.out")"

# 3. A's files into a path of B's own: the destination first, then the
# row of report.txt chosen in the file list (the header, a blank row, sub/,
# a blank row, report.txt), then the whole directory.
menu r a
dest=$(window_of xkp_destpath)
[ -n "$dest" ] || fail "no destination dialog"
retype "$dest" 358 55 "$data"
retype "$dest" 358 120 "$work/b-place/fromA"
shot 05-destination
click_in "$dest" 90 374
sleep 0.5
xdotool search --onlyvisible --name '^xkp_destpath$' >/dev/null 2>&1 &&
    fail "the destination dialog stayed open"
restore_with() { # mnemonic of the Restore item, screenshot name, log number
    menu r "$1"
    confirm=$(window_of xkp_confirm)
    [ -n "$confirm" ] || fail "no start dialog ($2)"
    shot "$2"
    click_in "$confirm" 24 616
    wait_log "$HOME/kplog.rest.$3"
    grep -q 'EXIT STATUS 0' "$HOME/kplog.rest.$3" || fail "$2: $(cat "$HOME/kplog.rest.$3")"
}
click_in "$main" 428 467
shot 06-report-selected
restore_with r 07-start-selected 001
cmp -s "$work/b-place/fromA/report.txt" "$data/report.txt" || fail "report.txt differs"
[ "$(ls -A "$work/b-place/fromA")" = report.txt ] ||
    fail "more than the selected file restored: $(ls -A "$work/b-place/fromA")"
restore_with e 08-start-directory 002
shot 09-restored
cmp -s "$work/b-place/fromA/sub/notes.txt" "$data/sub/notes.txt" || fail "sub/notes.txt differs"

# File, Quit.
quit_xkp
echo "PASS: screenshots in $out"
