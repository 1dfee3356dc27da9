#!/usr/bin/env bash
# Takes the pictures in this folder, by hand (too heavy for the test command): GNOME Files and Dolphin
# on a bare X server (Xvfb, no window manager, no compositor, so pop-ups show a black frame), each in
# a D-Bus session of its own, with the menu entries installed; xdotool opens the context menus of a
# folder, a file, an item in the Trash and the Trash's background, and chooses the recovery item.
#
#   tests/shellext/screens/take.sh PROGRAM     as root; needs nautilus, gvfs, dolphin and xdotool
#                                              (apt-get install nautilus dolphin xdotool), which the
#                                              project's dependency script does not install
# PROGRAM is the Corvane the entries start (for instance build/asan/app/shell/Corvane). The entries
# are installed for the run and removed afterwards. Coordinates fit a 1280x800 screen and the window
# sizes of GNOME Files 43 and Dolphin 22.12. Look at every picture afterwards: on a busy machine a menu
# may not be open yet when its picture is taken (then raise the waits and take them again).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
out=$repo/tests/shellext/screens
program=$(realpath "$1")
work=$(mktemp -d)
export DISPLAY=:52

"$repo/scripts/install-shellext.sh" --program "$program"
Xvfb "$DISPLAY" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  "$repo/scripts/install-shellext.sh" --uninstall
  rm -rf "$work"
}
trap cleanup EXIT
sleep 2

# A home with two folders and a file, and a picture in the Trash.
cat >"$work/session.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CONFIG_HOME=$WORK/home/.config
mkdir -p "$HOME/Photos" "$HOME/Documents" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo x >"$HOME/notes.txt"
echo y >"$HOME/old-photo.jpg"
shot() { sleep "${2:-2}"; import -window root "$OUT/$1.png"; }
# Selects what is at x $1, y $2 and opens its context menu (after the last menu has closed).
menu() { sleep 1; xdotool mousemove "$1" "$2" click 1; sleep 0.5; xdotool mousemove "$1" "$2" click 3; }
# Ends the program the file manager (process $1) started.
end_program() {
  local pid
  for pid in $(pgrep -P "$1"); do
    [ "$(readlink "/proc/$pid/exe")" = "$PROGRAM" ] && kill "$pid"
  done
  return 0
}
if [ "$FILE_MANAGER" = nautilus ]; then
  /usr/libexec/gvfsd >/dev/null 2>&1 &
  sleep 1
  gio trash "$HOME/old-photo.jpg"
  nautilus --new-window "$HOME" >/dev/null 2>&1 &
  nautilus=$!
  sleep 8
  menu 488 130; shot nautilus-folder-menu; xdotool key Escape
  menu 640 130; shot nautilus-file-menu; xdotool key Escape
  xdotool mousemove 66 190 click 1; sleep 10
  menu 330 130; shot nautilus-trash-item-menu; xdotool key Escape
  menu 600 400; shot nautilus-trash-background-menu
  xdotool mousemove 744 623 click 1; shot nautilus-trash-started-program 20
  end_program "$nautilus"
  kill "$nautilus"
else
  gio trash "$HOME/old-photo.jpg"
  dolphin --new-window "$HOME" >/dev/null 2>&1 &
  dolphin=$!
  sleep 10
  xdotool mousemove 737 55 click 1; sleep 1  # closes the warning shown to root, if it is there
  menu 443 118; shot dolphin-folder-menu; xdotool key Escape
  menu 562 118; shot dolphin-file-menu; xdotool key Escape
  xdotool mousemove 47 121 click 1; sleep 6
  menu 324 118; shot dolphin-trash-item-menu; xdotool key Escape
  menu 550 350; shot dolphin-trash-background-menu; xdotool key Escape
  xdotool mousemove 49 69 click 1; sleep 2
  menu 443 118; sleep 2; xdotool mousemove 597 438 click 1; shot dolphin-folder-started-program 20
  end_program "$dolphin"
  kill "$dolphin"
fi
EOF
chmod +x "$work/session.sh"
for fm in nautilus dolphin; do
  rm -rf "$work/home" "$work/run"
  WORK=$work OUT=$out PROGRAM=$program FILE_MANAGER=$fm dbus-run-session -- "$work/session.sh"
done
echo "pictures in $out"
