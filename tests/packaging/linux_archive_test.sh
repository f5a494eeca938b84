#!/usr/bin/env bash
# The Linux archive as a player uses it, in a home folder of its own: install.sh installs the
# launcher with its menu entry and icons, the installed front-end brings the game in from a
# channel served on 127.0.0.1, the installed launcher opens its window with its icon on a virtual
# X display, an install over the install upgrades it in place, and install.sh --uninstall
# refuses while the launcher or the game runs and otherwise removes the launcher and the game
# but keeps the player's files.
# Usage: tests/packaging/linux_archive_test.sh BUILD_DIR
#   BUILD_DIR is a Linux build (build/debug) with the targets linux-archive, quillmere-publish
#   and qm_stand_in_client built.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: linux_archive_test.sh BUILD_DIR}" && pwd)
source "$repo/tests/packaging/package_test_support.sh"

archive=$build/packages/quillmere-$(build_version "$build")-linux-$(uname -m).tar.gz
[[ -f $archive ]] || fail "no $archive: build the linux-archive target first"
for tool in Xvfb xwininfo xprop desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
start_scratch linux-archive
# A home and a runtime folder of the test's own: nothing reaches the real ones, and a launcher
# the developer runs does not count as running here.
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
unset XDG_DATA_HOME
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
data_home=$HOME/.local/share
target=$data_home/quillmere
desktop_file=$data_home/applications/quillmere.desktop

step "Installing from the unpacked archive"
tar -C "$scratch" -xzf "$archive"
unpacked=$(find "$scratch" -mindepth 1 -maxdepth 1 -name 'quillmere-*' -type d)
"$unpacked/install.sh" >"$scratch/install.log"
for program in QuillmereLauncher QuillmereUpdater quillmere-update install.sh; do
    [[ -x $target/$program ]] || fail "$program is not installed as a program"
done
for file in assets/art.png assets/launcher_logo.png assets/quillmere.png; do
    [[ -f $target/$file ]] || fail "$file is not installed"
done
cmp -s "$target/launcher.json" "$build/packaging/launcher.json" ||
    fail "the installed launcher.json is not the one the build settings made"
for size in 32 48 64 128 256; do
    icon=$data_home/icons/hicolor/${size}x$size/apps/quillmere.png
    [[ $(png_size "$icon") == "$size $size" ]] || fail "no ${size}x$size icon at $icon"
done

step "The desktop entry"
validation=$(desktop-file-validate "$desktop_file" 2>&1) || fail "desktop-file-validate: $validation"
grep -Eq 'error|warning' <<<"$validation" && fail "desktop-file-validate: $validation"
grep -qx "Exec=\"$target/QuillmereLauncher\"" "$desktop_file" || fail "Exec does not start the launcher"
grep -qx "Icon=quillmere" "$desktop_file" || fail "the entry does not name the icon"

step "Bringing the game in with the installed front-end"
make_game "$scratch/game" "$build/bin/qm_stand_in_client" Quillmere
publish_and_serve "$build/bin/quillmere-publish" "$scratch/game" "$scratch/channels"
point_at_channel "$target/launcher.json"
"$target/quillmere-update" update >"$scratch/update.log" 2>&1 || fail "update failed: $(cat "$scratch/update.log")"
same_game_files "$scratch/game" "$target"
add_player_files "$target"

step "The installed launcher's window and its icon"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
remember_pid $!
wait_for "the X server" grep -q '^[0-9]' "$scratch/display"
export DISPLAY=":$(head -n 1 "$scratch/display")"
"$target/QuillmereLauncher" >/dev/null 2>&1 &
launcher_pid=$!
remember_pid "$launcher_pid"
find_window() { xwininfo -root -tree | awk '/"Quillmere KV": \(/ { print $1; exit }'; }
window_shown() {
    window=$(find_window)
    [[ -n $window ]] && xwininfo -id "$window" | grep -q 'Map State: IsViewable'
}
wait_for "the launcher's window" window_shown
xprop -id "$window" -notype 32c _NET_WM_ICON | grep -q '^_NET_WM_ICON = 128, 128, ' ||
    fail "the window has no 128x128 _NET_WM_ICON"
# The desktop matches the window with its entry (StartupWMClass) by the window's class.
xprop -id "$window" WM_CLASS | grep -q '"QuillmereLauncher"' || fail "the window's class is not QuillmereLauncher"

# The uninstaller refuses and leaves the launcher and the game as they were.
expect_refusal() {
    if "$@" >"$scratch/refusal.log" 2>&1; then
        fail "$* went ahead: $(cat "$scratch/refusal.log")"
    fi
    grep -q "running" "$scratch/refusal.log" || fail "$* did not say why: $(cat "$scratch/refusal.log")"
    [[ -x $target/QuillmereLauncher && -f $target/launcher/state/installed-manifest.json ]] ||
        fail "the refused uninstall removed the launcher"
    same_game_files "$scratch/game" "$target"
}
# The stand-in client runs until "<program>.stop" appears, and says so in "<program>.report".
start_game() {
    "$1" >/dev/null 2>&1 &
    game_pid=$!
    remember_pid "$game_pid"
    wait_for "the game to start" test -f "$1.report"
}
stop_game() {
    touch "$1.stop"
    wait "$game_pid" || true
    rm -f "$1.stop" "$1.report"
}

step "No uninstall while the launcher runs"
expect_refusal "$target/install.sh" --uninstall
kill -TERM "$launcher_pid"
wait "$launcher_pid" || true

step "No uninstall while the game runs"
start_game "$target/Quillmere"
expect_refusal "$target/install.sh" --uninstall
stop_game "$target/Quillmere"

step "An install over the install upgrades it in place"
printf 'x' >>"$target/QuillmereUpdater"
"$unpacked/install.sh" >"$scratch/install.log"
cmp -s "$target/QuillmereUpdater" "$unpacked/QuillmereUpdater" || fail "the upgrade kept the old updater"
same_game_files "$scratch/game" "$target"
[[ -f $target/launcher/state/installed-manifest.json ]] || fail "the upgrade lost the launcher's state"
has_player_files "$target"

step "Uninstalling keeps the player's files"
"$target/install.sh" --uninstall >"$scratch/uninstall.log" 2>&1 || fail "uninstall failed: $(cat "$scratch/uninstall.log")"
grep -q "were kept in $target" "$scratch/uninstall.log" || fail "the uninstaller did not say what it kept"
for gone in QuillmereLauncher QuillmereUpdater quillmere-update install.sh launcher.json assets \
    launcher launcher.log version.json Quillmere data/a.pak data/maps "$desktop_file" \
    "$data_home/icons/hicolor/48x48/apps/quillmere.png"; do
    [[ $gone == /* ]] || gone=$target/$gone
    [[ ! -e $gone ]] || fail "$gone is still there after uninstalling"
done
has_player_files "$target"
echo "linux_archive_test: passed"
