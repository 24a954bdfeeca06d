#!/usr/bin/env bash
# cmake --install by a user who cannot write the build folder (built with
# sudo, installed below ~/.local): it succeeds, brings that prefix's desktop
# and MIME caches up to date, and build/uninstall.cmake takes every file of
# it away again. Run as root, the user is nobody.
#   InstallAnywhere.sh BUILD-FOLDER
# Exit status 77 (skipped) when not root, without setpriv, or when nobody
# cannot read the build folder.
set -euo pipefail
build=$(cd "$1" && pwd)
[[ $(id -u) -eq 0 ]] || { echo "not root: cannot act as another user"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv is not installed"; exit 77; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" HOME="$home" TMPDIR="$home" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
home="$work/home"
mkdir -p "$home" && chown 65534:65534 "$home"
if ! as_nobody test -r "$build/cmake_install.cmake" || as_nobody test -w "$build"; then
  echo "nobody cannot read $build, or can write it"
  exit 77
fi
fail() { echo "InstallAnywhere: $*" >&2; exit 1; }

as_nobody cmake --install "$build" --prefix "$home/.local" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
share="$home/.local/share"
[[ -x $home/.local/bin/photominify && -f $share/applications/Tolvane.PhotoMinify9.desktop ]] ||
  fail "the programs or the entry are missing"
grep -qx "Exec=\"$home/.local/bin/photominify\" %F" "$share/applications/Tolvane.PhotoMinify9.desktop" ||
  fail "the entry does not start the installed program"
[[ -f $share/applications/mimeinfo.cache ]] || fail "update-desktop-database did not run"
[[ -z $(find "$home" -maxdepth 1 -name 'photominify-*') ]] || fail "the temporary folder of the install stays"
grep -q 'image/x-samsung-srw:\*\.srw' "$share/mime/globs2" || fail "update-mime-database did not run"

as_nobody cmake -DCMAKE_INSTALL_PREFIX="$home/.local" -P "$build/uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "uninstall.cmake failed"; }
# What stays: folders other programs share, and the caches the tools keep.
left=$(cd "$home/.local" && find . -type f ! -path './share/mime/*' ! -name mimeinfo.cache ! -name icon-theme.cache)
[[ -z $left ]] || fail "left after uninstall: $left"
[[ ! -e $share/doc/photominify ]] || fail "share/doc/photominify stays"
! grep -rqs srw "$share/mime/globs2" || fail "the MIME cache still knows *.srw"
echo "ok: installed and removed below a ~/.local by a user who cannot write the build folder"
