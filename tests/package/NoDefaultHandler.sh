#!/usr/bin/env bash
# An installation leaves the default picture viewer alone. The installed
# files are staged beside a stand-in viewer whose desktop id sorts after ours
# (update-desktop-database sorts bytewise: upper case first), and
# xdg-mime and gio, in a private home with no session bus, must still name
# the viewer for JPEG, PNG and HEIC. A copy of our entry with MimeType= shows
# that the rig would catch it: that one wins.
#   NoDefaultHandler.sh BUILD-FOLDER
# Exit status 77 (skipped) without xdg-mime, gio or update-desktop-database.
set -euo pipefail
build=$1
for tool in xdg-mime gio update-desktop-database; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "NoDefaultHandler: $*" >&2; exit 1; }

# A live prefix (no DESTDIR), so that TryExec finds the program and the
# installation runs update-desktop-database itself.
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
apps="$prefix/share/applications"
[[ -f $apps/Tolvane.PhotoMinify9.desktop ]] || fail "no application entry in $apps"
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/viewer" && chmod +x "$work/bin/viewer"
cat >"$apps/viewer.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Viewer
Exec=$work/bin/viewer %F
MimeType=image/jpeg;image/png;image/heic;
DESKTOP
update-desktop-database "$apps"

mkdir -m 0700 "$work/run"
mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/etc"
ask() {
  env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_DIRS="$work/etc" \
    XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS=disabled: GIO_USE_VFS=local LC_ALL=C "$@"
}
defaults() {
  local type gio_default
  for type in image/jpeg image/png image/heic; do
    gio_default=$(ask gio mime "$type" | sed -n '1s/^Default application for .*: //p')
    echo "$type xdg=$(ask xdg-mime query default "$type") gio=$gio_default"
  done
}
expected=$'image/jpeg xdg=viewer.desktop gio=viewer.desktop\nimage/png xdg=viewer.desktop gio=viewer.desktop\nimage/heic xdg=viewer.desktop gio=viewer.desktop'
got=$(defaults)
[[ $got == "$expected" ]] || fail $'the viewer is no longer the default:\n'"$got"
! grep -q Tolvane "$apps/mimeinfo.cache" || fail "the MIME cache names photoMinify: $(grep Tolvane "$apps/mimeinfo.cache")"

# The control: with the types in the entry, photoMinify would take over.
entry="$apps/Tolvane.PhotoMinify9.desktop"
cp "$entry" "$work/entry"
echo "MimeType=image/jpeg;image/png;image/heic;" >>"$entry"
update-desktop-database "$apps"
[[ $(ask xdg-mime query default image/jpeg) == Tolvane.PhotoMinify9.desktop ]] ||
  fail "the rig does not see a default handler: $(ask xdg-mime query default image/jpeg)"
echo "ok: $(tr '\n' ';' <<<"$got")"
