#!/usr/bin/env bash
# The Windows setup as a player uses it, under Wine in one fresh prefix of its own: every
# shipped program, the setup and its uninstaller carry a valid signature that a changed byte
# breaks; a silent install places the programs, the shortcuts and the "Apps & features" entry;
# the installed front-end brings the game in from a channel served on 127.0.0.1; the entry's
# silent uninstall (and an upgrade) refuse with a failing exit status while the launcher or the
# game runs; an install over the install upgrades it in place; the entry's silent uninstall
# removes the launcher and the game but keeps the player's files, and has finished when it
# returns; /D= installs elsewhere; the player's uninstall command still removes itself.
# Usage: tests/packaging/windows_setup_test.sh WINDOWS_BUILD_DIR LINUX_BIN_DIR
#   WINDOWS_BUILD_DIR is build/windows with the targets windows-setup, qm_stand_in_client and
#   qm_lock_holder built; LINUX_BIN_DIR holds the release tool, quillmere-publish.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: windows_setup_test.sh WINDOWS_BUILD_DIR LINUX_BIN_DIR}" && pwd)
linux_bin=$(cd "${2:?usage: windows_setup_test.sh WINDOWS_BUILD_DIR LINUX_BIN_DIR}" && pwd)
source "$repo/tests/packaging/package_test_support.sh"

version=$(build_version "$build")
setup=$build/packages/QuillmereSetup-$version.exe
[[ -f $setup ]] || fail "no $setup: build the windows-setup target first"
certificate=$build/codesign/development-only-codesign.crt
programs=(QuillmereLauncher.exe QuillmereUpdater.exe quillmere-update.exe)
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere'

start_scratch windows-setup
step "Signatures"
verify_signature() {
    osslsigncode verify -CAfile "$certificate" -in "$1" >"$scratch/verify.log" 2>&1 &&
        grep -q "Signature verification: ok" "$scratch/verify.log"
}
for file in "${programs[@]/#/$build/bin/}" "$setup"; do
    verify_signature "$file" || fail "the signature of $file does not verify: $(cat "$scratch/verify.log")"
done
for file in "$build/bin/QuillmereUpdater.exe" "$setup"; do
    cp "$file" "$scratch/changed.exe"
    python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0, 2)
    f.seek(f.tell() // 2)
    byte = f.read(1)[0]
    f.seek(-1, 1)
    f.write(bytes([byte ^ 0x01]))' "$scratch/changed.exe"
    if verify_signature "$scratch/changed.exe"; then
        fail "the signature of $file still verifies after a byte changed"
    fi
done

step "A fresh Wine prefix"
# Nothing reaches the real home: Wine links the prefix's Desktop and other folders to the
# home's, and its menu builder would turn shortcuts into menu entries there.
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
extra_cleanup=stop_wine
wineboot -i </dev/null >/dev/null 2>&1 || true

run() { wine "$@" </dev/null 2>>"$scratch/wine.log"; }
# Paths between Wine and this system by the prefix's drive mapping: C: is drive_c, Z: is /.
unix_path() {
    local path=${1//\\//}
    case $path in
        [Cc]:/*) printf '%s\n' "$WINEPREFIX/drive_c/${path:3}" ;;
        [Zz]:/*) printf '%s\n' "/${path:3}" ;;
        *) fail "no drive mapping for $1" ;;
    esac
}
windows_path() { printf 'Z:%s\n' "${1//\//\\}"; }
# The uninstall entry's values as "reg query" shows them, read once per check.
read_entry() { run reg query "$uninstall_key" | tr -d '\r' >"$scratch/entry.txt"; }
# A value of the entry read last: "<type> <data>".
entry_value() {
    awk -v name="$1" '$1 == name { $1 = ""; sub(/^ +/, ""); print; exit }' "$scratch/entry.txt"
}
expect_entry() {
    local actual
    actual=$(entry_value "$1")
    [[ $actual == "$2" ]] || fail "the entry's $1 is \"$actual\", not \"$2\""
}
# Runs the entry's QuietUninstallString as a software manager does, the command line exactly as
# the entry holds it (through cmd, which hands on the line as it is and ends with the program's
# exit status), and returns that status: the uninstaller's real result, once it has finished.
quiet_uninstall() {
    local quiet
    read_entry
    quiet=$(entry_value QuietUninstallString)
    quiet=${quiet#REG_SZ }
    [[ $quiet == \"*\"\ /S\ _\?=* ]] || fail "QuietUninstallString is \"$quiet\""
    QM_QUIET_UNINSTALL=$quiet run cmd /c '%QM_QUIET_UNINSTALL%'
}

step "Silent install into the default folder"
run "$setup" /S || fail "the silent install failed"
IFS='|' read -r local_app_data app_data user_profile < <(run cmd /c 'echo %LOCALAPPDATA%^|%APPDATA%^|%USERPROFILE%' | tr -d '\r')
install_windows="$local_app_data\\Programs\\Quillmere"
install=$(unix_path "$install_windows")
for program in "${programs[@]}"; do
    cmp -s "$build/bin/$program" "$install/$program" || fail "$program is not installed"
done
for file in assets/art.png assets/launcher_logo.png uninstall.exe; do
    [[ -f $install/$file ]] || fail "$file is not installed"
done
cmp -s "$build/packaging/launcher.json" "$install/launcher.json" ||
    fail "the installed launcher.json is not the one the build settings made"
verify_signature "$install/uninstall.exe" || fail "the uninstaller's signature does not verify"
start_menu_shortcut="$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs")/Quillmere.lnk"
desktop_shortcut="$(unix_path "$user_profile\\Desktop")/Quillmere.lnk"
[[ -f $start_menu_shortcut ]] || fail "no Start-menu shortcut"
[[ -f $desktop_shortcut ]] || fail "no desktop shortcut"
read_entry
expect_entry DisplayName "REG_SZ Quillmere"
expect_entry DisplayVersion "REG_SZ $version"
expect_entry DisplayIcon "REG_SZ $install_windows\\QuillmereLauncher.exe,0"
expect_entry InstallLocation "REG_SZ $install_windows"
expect_entry UninstallString "REG_SZ \"$install_windows\\uninstall.exe\""
expect_entry QuietUninstallString "REG_SZ \"$install_windows\\uninstall.exe\" /S _?=$install_windows"
expect_entry NoModify "REG_DWORD 0x1"
expect_entry NoRepair "REG_DWORD 0x1"
[[ $(entry_value Publisher) == "REG_SZ "?* ]] || fail "the entry names no publisher"
size=$(entry_value EstimatedSize)
[[ $size == "REG_DWORD 0x"* && $((${size#REG_DWORD })) -gt 1000 ]] || fail "EstimatedSize is \"$size\""

step "Bringing the game in with the installed front-end"
make_game "$scratch/game" "$build/bin/qm_stand_in_client.exe" Quillmere.exe
publish_and_serve "$linux_bin/quillmere-publish" "$scratch/game" "$scratch/channels"
point_at_channel "$install/launcher.json"
run "$install/quillmere-update.exe" update >"$scratch/update.log" 2>&1 ||
    fail "update failed: $(cat "$scratch/update.log")"
same_game_files "$scratch/game" "$install"
add_player_files "$install"

# A refused run (a command and its arguments) changes nothing and says so in its exit status:
# the programs, the uninstaller and the game stay.
expect_refusal() {
    local status=0
    "$@" || status=$?
    ((status != 0)) || fail "$* went ahead"
    for program in "${programs[@]}" uninstall.exe launcher/state/installed-manifest.json; do
        [[ -f $install/$program ]] || fail "the refused $* removed $program"
    done
    same_game_files "$scratch/game" "$install"
}

step "No uninstall and no upgrade while the launcher runs"
run "$build/bin/qm_lock_holder.exe" "$(windows_path "$scratch/lock-stop")" &
holder_pid=$!
remember_pid "$holder_pid"
wait_for "the launcher's lock" test -f "$scratch/lock-stop.held"
expect_refusal quiet_uninstall
expect_refusal run "$setup" /S
touch "$scratch/lock-stop"
wait "$holder_pid" || fail "the lock holder could not take the launcher's lock"

step "No uninstall while the game runs"
run "$install/Quillmere.exe" &
game_pid=$!
remember_pid "$game_pid"
wait_for "the game to start" test -f "$install/Quillmere.exe.report"
expect_refusal quiet_uninstall
touch "$install/Quillmere.exe.stop"
wait "$game_pid" || true
rm -f "$install/Quillmere.exe.stop" "$install/Quillmere.exe.report"

step "An install over the install upgrades it in place"
printf 'x' >>"$install/QuillmereUpdater.exe"
run "$setup" /S || fail "the upgrade failed"
cmp -s "$build/bin/QuillmereUpdater.exe" "$install/QuillmereUpdater.exe" || fail "the upgrade kept the old updater"
cmp -s "$build/packaging/launcher.json" "$install/launcher.json" || fail "the upgrade kept the old launcher.json"
read_entry
expect_entry InstallLocation "REG_SZ $install_windows"
same_game_files "$scratch/game" "$install"
[[ -f $install/launcher/state/installed-manifest.json ]] || fail "the upgrade lost the launcher's state"
has_player_files "$install"

step "The entry's silent uninstall keeps the player's files"
quiet_uninstall || fail "the silent uninstall failed"
# Everything is gone when it returns, but for the uninstaller itself, which a copy of it removes
# once it has ended.
wait_for "the uninstaller to be removed" test ! -e "$install/uninstall.exe"
for gone in "${programs[@]}" uninstall.exe launcher.json assets launcher launcher.log version.json \
    Quillmere.exe data/a.pak data/maps "$start_menu_shortcut" "$desktop_shortcut"; do
    [[ $gone == /* ]] || gone=$install/$gone
    [[ ! -e $gone ]] || fail "$gone is still there after uninstalling"
done
run reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
has_player_files "$install"

step "/D= installs elsewhere, in a folder with a space; uninstalling an unused install leaves nothing"
other_windows='C:\Games\Quillmere Test'
other=$(unix_path "$other_windows")
# /D= takes the rest of the command line unquoted, spaces and all; Wine would quote an argument
# with spaces, so cmd passes the line on as it is.
install_other() {
    run cmd /c "$(windows_path "$setup") /S /D=$other_windows" || fail "the install with /D= failed"
    [[ -f $other/QuillmereLauncher.exe ]] || fail "/D= did not choose the folder"
    read_entry
    expect_entry InstallLocation "REG_SZ $other_windows"
}
install_other
quiet_uninstall || fail "the silent uninstall failed"
[[ ! -e $other/QuillmereLauncher.exe ]] || fail "the silent uninstall returned before it removed the launcher"
wait_for "the uninstaller to remove the folder" test ! -e "$other"

step "The player's uninstall command, run silently, hands over and leaves nothing"
install_other
uninstaller=$(entry_value UninstallString)
uninstaller=${uninstaller#REG_SZ \"}
uninstaller=${uninstaller%\"}
[[ $uninstaller == "$other_windows\\uninstall.exe" ]] || fail "UninstallString names \"$uninstaller\""
# It ends as soon as its copy runs, so the wait is for Wine's server to end.
run "$(unix_path "$uninstaller")" /S || fail "the uninstaller did not hand over"
wineserver -w </dev/null >/dev/null 2>&1
[[ ! -e $other ]] || fail "the uninstall left $other behind: $(ls -A "$other")"
echo "$test_name: passed"
