#!/usr/bin/env bash
# Installs the recovery entries of the file managers' menus, or removes them again (see --help).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage_line="usage: install-shellext.sh [--user] [--uninstall] [--program PATH] [--root DIR] [--build-dir DIR]"
usage() {
  echo "$usage_line" >&2
  exit 2
}

help() {
  cat <<EOF
$usage_line

Installs the recovery entries of the file managers' menus, or removes them again.

  (no option)       the GNOME Files module and the Dolphin plug-in (as root; the install steps go
                    through sudo otherwise), the desktop entry and the icon under /usr/local/share
  --user            the desktop entry and the icon alone, under \$XDG_DATA_HOME (~/.local/share)
  --uninstall       removes exactly what the same form installed, as its list of installed files says
  --program PATH    the program the entries start (absolute; default: the optimised build of this
                    tree, built first)
  --root DIR        a staging folder, which must exist, put before every installed path (the paths
                    written into the files stay as they are)
  --build-dir DIR   where the modules are built (default: build/shellext-release in this tree)
  --help            this text
EOF
  exit 0
}

user=0 uninstall=0 program="" root="" build="$repo/build/shellext-release"
while (($#)); do
  case "$1" in
    --user) user=1 ;;
    --uninstall) uninstall=1 ;;
    --program) (($# > 1)) || usage; program=$2; shift ;;
    --root) (($# > 1)) || usage; root=${2%/}; shift ;;
    --build-dir) (($# > 1)) || usage; build=$2; shift ;;
    --help | -h) help ;;
    *) usage ;;
  esac
  shift
done
# The staging folder is there already: what is installed below it is made, the folder itself is not.
if [ -n "$root" ] && [ ! -d "$root" ]; then
  echo "install-shellext: the staging folder $root is not a folder" >&2
  exit 2
fi

if ((user)); then
  share=${XDG_DATA_HOME:-$HOME/.local/share}
  manifest=$share/Corvane/shellext-installed
else
  share=/usr/local/share
  manifest=$share/corvane/shellext-installed
fi

# System folders are written as root: through sudo when this is not root and no staging folder is given.
SUDO=""
if ((!user)) && [ -z "$root" ] && [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ((uninstall)); then
  if [ ! -f "$root$manifest" ]; then
    echo "install-shellext: nothing to remove ($root$manifest is missing)" >&2
    exit 0
  fi
  # Files first, then the folders this script made, deepest first, each only when it is empty.
  mapfile -t entries <"$root$manifest"
  for entry in "${entries[@]}"; do
    [ "${entry%% *}" = file ] && $SUDO rm -f -- "$root${entry#file }"
  done
  $SUDO rm -f -- "$root$manifest"
  for ((i = ${#entries[@]} - 1; i >= 0; i--)); do
    entry=${entries[i]}
    [ "${entry%% *}" = dir ] && $SUDO rmdir -- "$root${entry#dir }" 2>/dev/null || true
  done
  echo "install-shellext: removed what $root$manifest listed"
  exit 0
fi

if [ -z "$program" ]; then
  "$repo/scripts/build-release.sh" Corvane
  program=$repo/build/release/app/shell/Corvane
fi
case "$program" in
  /*) ;;
  *) echo "install-shellext: the program path must be absolute: $program" >&2; exit 2 ;;
esac
if [[ "$program" == *[[:cntrl:]]* ]]; then
  echo "install-shellext: the program path holds a control character" >&2
  exit 2
fi
[ -x "$program" ] || echo "install-shellext: warning: $program is not an executable file (yet)" >&2

# The program path as the desktop entry's Exec key takes it: in double quotes, with \ " ` $ escaped
# by a backslash, then every backslash doubled by the string escaping of key values; % doubled.
exec_quoted() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '"%s"' "$s"
}

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
installed=()  # "file PATH" and "dir PATH", in the order they were made
# Installing again keeps the folders an earlier run made on the list.
if [ -f "$root$manifest" ]; then
  while IFS= read -r entry; do
    [ "${entry%% *}" = dir ] && installed+=("$entry")
  done <"$root$manifest"
fi

# Makes the folders of PATH that are missing, noting each.
make_folders() {
  local dir=$1 missing=()
  while [ "$dir" != / ] && [ ! -d "$root$dir" ]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    $SUDO install -d -m 0755 "$root$dir"
    installed+=("dir $dir")
  done
}

# Installs SOURCE as TARGET (mode 0644).
put() {
  make_folders "$(dirname "$2")"
  $SUDO install -m 0644 "$1" "$root$2"
  installed+=("file $2")
}

if ((!user)); then
  "$repo/scripts/install-deps.sh" --shellext
  cmake -S "$repo/shellext" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCORVANE_SHELLEXT_PROGRAM=$program" >/dev/null
  cmake --build "$build"
  nautilus_dir=$(sed -n 's/^CORVANE_NAUTILUS_EXTENSION_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
  kio_dir=$(sed -n 's/^CORVANE_KIO_PLUGIN_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
  put "$build/CorvaneShellExt/CorvaneShellExt.so" "$nautilus_dir/CorvaneShellExt.so"
  put "$build/CorvaneExt_x64/CorvaneExt_x64.so" "$kio_dir/CorvaneExt_x64.so"
fi

# The icon, by name "corvane" in the hicolor theme, at the sizes the program draws it.
for size in 16 24 32 48 64; do
  put "$repo/resources/main/svg/ICON/ICON_LOGO-$size.svg" "$share/icons/hicolor/${size}x$size/apps/corvane.svg"
done
put "$repo/resources/main/svg/ICON/ICON_LOGO-64.svg" "$share/icons/hicolor/scalable/apps/corvane.svg"

exec_program=$(exec_quoted "$program")
cat >"$staging/corvane.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Delvora Data Recovery
Comment=Recover lost and deleted files from disks, memory cards and USB drives
Exec=$exec_program
Icon=corvane
Terminal=false
Categories=Utility;
Actions=recover-recycle-bin;

[Desktop Action recover-recycle-bin]
Name=Recover any deleted data with Delvora
Exec=$exec_program -action recovery_recylebin -filepath empty
Icon=corvane
EOF
put "$staging/corvane.desktop" "$share/applications/corvane.desktop"

make_folders "$(dirname "$manifest")"
printf '%s\n' "${installed[@]}" >"$staging/manifest"
$SUDO install -m 0644 "$staging/manifest" "$root$manifest"
echo "install-shellext: installed $(printf '%s\n' "${installed[@]}" | grep -c '^file ') files; $root$manifest lists them"
