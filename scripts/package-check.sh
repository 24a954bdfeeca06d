#!/usr/bin/env bash
# Checks the installable form of a build folder (default build/):
#   1. `cmake --install` into a staging folder gives the expected layout, and
#      every file passes its validator (desktop-file-validate, appstreamcli,
#      man, bash -n); no file names the build or source folder;
#   2. `cpack -G DEB` makes a package whose Depends come from dpkg-shlibdeps,
#      whose contents dpkg-deb lists as expected, and that lintian passes
#      without errors;
#   3. the package installs into a throwaway root (dpkg --root on an empty
#      dpkg database in a temporary folder, so the machine itself is not
#      touched), photominify-cli --version runs from there, decodes one
#      picture through each codec module and watermarks one through the text
#      module, and the purge leaves nothing
#      behind. apt-get --simulate checks that the machine's
#      archive can satisfy Depends;
#   4. the real thing, where the machine may be changed (root, and CI set or
#      PM_PACKAGE_CHECK_INSTALL=1; otherwise it says so and skips): apt
#      installs a stand-in picture viewer and then the package, with the
#      triggers; xdg-mime and gio name the viewer for JPEG, PNG and HEIC before
#      and after; the six file managers' entries are in place (Thunar's after
#      the first start, in a private home), --register adds no second one;
#      apt purge leaves nothing of the package and the viewer still opens
#      pictures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=$(mktemp -d)
# Packages the real installation (4.) put on the machine, purged again however it ends.
installed_here=()
cleanup() {
  local p
  for p in "${installed_here[@]}"; do
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q purge "$p" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-check: $*" >&2; exit 1; }
step() { echo "package-check: $*"; }
# The installed photominify-cli at $1 decodes one picture per codec module
# (HEIC, AVIF, JPEG XL, DNG, TIFF, WebP, GIF; all but the GIF stored turned,
# tests/data/modules), with the modules it finds beside itself, into upright
# copies of the right size, and draws a watermark text with the text module.
decodes_through_modules() {
  local out="$work/decoded" lines
  rm -rf "$out" && mkdir -p "$out" "$work/home"
  lines=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_CACHE_HOME="$work/home" \
    "$1" --defaults --json --out "$out" "$here"/tests/data/modules/*) ||
    fail "$1 does not decode through the codec modules: $lines"
  [[ $(grep -c '"w":16,"h":32,.*"error":""' <<<"$lines") -eq 6 &&
     $(grep -c '"w":48,"h":64,.*"error":""' <<<"$lines") -eq 1 ]] ||
    fail "$1 decoded the module formats wrongly: $lines"
  rm -rf "$out" && mkdir -p "$out"
  lines=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_CACHE_HOME="$work/home" \
    "$1" --defaults --stamp photoMinify --json --out "$out" "$here"/tests/data/modules/gif-16x32.gif) ||
    fail "$1 does not watermark through the text module: $lines"
}

# ---- 1. staged installation -----------------------------------------------------
step "staging cmake --install"
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root="$work/stage$prefix"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
modules="$libdir/photominify/modules-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
expected=(
  bin/photominify
  bin/photominify-cli
  "$modules"/photominify-heif.so
  "$modules"/photominify-jxl.so
  "$modules"/photominify-raw.so
  "$modules"/photominify-tiff.so
  "$modules"/photominify-webp.so
  "$modules"/photominify-gif.so
  "$modules"/photominify-text.so
  share/applications/Tolvane.PhotoMinify9.desktop
  share/icons/hicolor/scalable/apps/Tolvane.PhotoMinify9.svg
  share/metainfo/Tolvane.PhotoMinify9.metainfo.xml
  share/man/man1/photominify.1.gz
  share/man/de/man1/photominify.1.gz
  share/man/man1/photominify-cli.1.gz
  share/man/de/man1/photominify-cli.1.gz
  share/bash-completion/completions/photominify-cli
  share/kio/servicemenus/Tolvane.PhotoMinify9.desktop
  share/nemo/actions/Tolvane.PhotoMinify9.nemo_action
  share/file-manager/actions/Tolvane.PhotoMinify9.desktop
  share/nautilus-python/extensions/tolvane_photominify9.py
  share/mime/packages/Tolvane.PhotoMinify9.xml
  share/doc/photominify/copyright
  share/doc/photominify/changelog.gz
)
for f in "${expected[@]}"; do [[ -f $root/$f ]] || fail "missing after install: $f"; done
desktop-file-validate "$root/share/applications/Tolvane.PhotoMinify9.desktop" || fail "desktop entry invalid"
grep -qx "Exec=\"$prefix/bin/photominify\" %F" "$root/share/applications/Tolvane.PhotoMinify9.desktop" ||
  fail "the desktop entry does not start $prefix/bin/photominify"
# A type there would make photoMinify the default viewer (tests/package/NoDefaultHandler.sh).
! grep -q '^MimeType=' "$root/share/applications/Tolvane.PhotoMinify9.desktop" ||
  fail "the desktop entry lists MIME types"
# The component id is the desktop entry's name, which is not a reverse domain
# name; that one finding is lowered to a note, every other one fails.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$root/share/metainfo/Tolvane.PhotoMinify9.metainfo.xml" || fail "AppStream data invalid"
# A packager's build names home page, donation page and screenshot.
step "AppStream data of a build with addresses"
cmake -S "$here" -B "$work/addresses" -DPM_BUILD_TESTS=OFF -DPM_BUILD_BENCH=OFF \
  -DPM_WEBSITE_URL=https://www.example.com/photominify/ -DPM_DONATION_URL=https://www.example.com/spenden \
  -DPM_UPDATE_INFO_URL=https://updates.example.com/updateinfo/photominify-debian-amd64.info >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "configuring with addresses failed"; }
metainfo="$work/addresses/data/Tolvane.PhotoMinify9.metainfo.xml"
grep -q '<image>https://www.example.com/photominify/screenshots/photominify.png</image>' "$metainfo" ||
  fail "no screenshot in $metainfo"
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$metainfo" >/dev/null ||
  fail "AppStream data with addresses invalid"
for page in "$root"/share/man/man*/*.gz "$root"/share/man/*/man*/*.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed on $page"
  [[ -z $warnings ]] || fail "man warns on $page: $warnings"
done
for script in "$root"/share/bash-completion/completions/*; do bash -n "$script" || fail "bash completion $script"; done
step "decoding through the staged modules"
decodes_through_modules "$root/bin/photominify-cli"
if grep -rlF -e "$build" -e "$here" "$work/stage" >/dev/null; then
  fail "installed files name the build or source folder: $(grep -rlF -e "$build" -e "$here" "$work/stage" | tr '\n' ' ')"
fi

# ---- 2. the Debian package ------------------------------------------------------
step "cpack -G DEB"
rm -f "$build"/photominify_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/photominify_*.deb)
[[ $(dpkg-deb -f "$deb" Package) == photominify ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
# The modules' libraries come in through the modules alone; libxcb, opened
# by the command line at run time, through the GUI.
for lib in libc6 libqt6widgets6 libcurl4 libjpeg62-turbo libheif1 libjxl0.7 libraw20 libtiff6 libwebp7 \
  libwebpdemux2 libgif7 libharfbuzz0b libfontconfig1 libfreetype6 libxcb1; do
  [[ $depends == *"$lib "* || $depends == *"$lib,"* || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${expected[@]}"; do
  grep -qx "./usr/$f" <<<"$contents" || fail "package lacks /usr/$f"
done
[[ -z $(dpkg-deb -c "$deb" | awk '$2 != "root/root"') ]] || fail "files not owned by root"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
[[ -z $scripts ]] || fail "the package has maintainer scripts: $scripts"
step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
hardening=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -E 'hardening-' || true)
[[ -z $hardening ]] || fail "lintian: $hardening"
step "one version, Suggests, reproducible"
cli_version=$("$root/bin/photominify-cli" --version | awk '{print $2}')
[[ $(dpkg-deb -f "$deb" Version) == "$cli_version" ]] ||
  fail "package version $(dpkg-deb -f "$deb" Version), --version $cli_version"
[[ $("$root/bin/photominify" --version) == "photominify $cli_version" ]] || fail "photominify --version"
[[ $(dpkg-deb -f "$deb" Suggests) == *python3-nautilus* && $(dpkg-deb -f "$deb" Suggests) == *caja-actions* ]] ||
  fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
cp "$deb" "$work/first.deb"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "second cpack failed"; }
cmp -s "$deb" "$work/first.deb" || fail "two cpack runs give different packages"

# ---- 3. install, run, remove in a throwaway root --------------------------------
step "dependencies resolvable (apt-get --simulate)"
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "Depends can't be satisfied"; }
step "install into a throwaway root"
target="$work/root"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
dpkg=(dpkg --root="$target" --force-depends --force-script-chrootless --log=/dev/null)
[[ $(id -u) -eq 0 ]] || dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
# The empty database knows none of the machine's packages, so Depends are
# forced here; apt-get --simulate above has checked them against the machine.
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
version=$("$target/usr/bin/photominify-cli" --version)
[[ $version == "photominify-cli 9."* ]] || fail "photominify-cli --version: $version"
step "decoding through the installed modules"
decodes_through_modules "$target/usr/bin/photominify-cli"
"${dpkg[@]}" --purge photominify >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
left=$(cd "$target" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
[[ -z $left ]] || fail "left after purge: $left"

# ---- 4. a real installation beside another picture viewer -----------------------
real_install() {
  # Its desktop id sorts after ours (upper case first) and before the usual
  # viewers', so that it is the default for the types before and after.
  local viewer=a-pm-stand-in-viewer types=(image/jpeg image/png image/heic) home="$work/user"
  step "real installation with apt, beside $viewer"
  if dpkg-query -W -f='${Status}' photominify 2>/dev/null | grep -q 'ok installed'; then
    fail "photominify is installed on this machine already; remove it first"
  fi
  # The stand-in viewer: a package of one desktop entry, for the three types.
  local pkg="$work/$viewer"
  mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/applications"
  printf 'Package: %s\nVersion: 1\nArchitecture: all\nMaintainer: photoMinify check <check@example.invalid>\nDescription: stand-in picture viewer\n' \
    "$viewer" >"$pkg/DEBIAN/control"
  # It notes what it was started with where PM_VIEWER_RECORD says.
  printf '#!/bin/sh\n[ -z "$PM_VIEWER_RECORD" ] || echo "$@" >>"$PM_VIEWER_RECORD"\n' >"$pkg/usr/bin/$viewer"
  chmod 0755 "$pkg/usr/bin/$viewer"
  printf '[Desktop Entry]\nType=Application\nName=Stand-in viewer\nExec=/usr/bin/%s %%F\nMimeType=%s;\n' \
    "$viewer" "$(IFS=';'; echo "${types[*]}")" >"$pkg/usr/share/applications/$viewer.desktop"
  dpkg-deb --root-owner-group --build "$pkg" "$work/$viewer.deb" >/dev/null
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q)
  installed_here=("$viewer")
  "${apt[@]}" install "$work/$viewer.deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "installing $viewer"; }
  # A private user with no session bus; the system's data dirs as a session has them.
  mkdir -p "$home/.config" "$home/.local/share" && mkdir -m 0700 "$home/run"
  as_user() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
      DBUS_SESSION_BUS_ADDRESS=disabled: GIO_USE_VFS=local LC_ALL=C.UTF-8 "$@"
  }
  defaults() {
    local type
    for type in "${types[@]}"; do
      echo "$type xdg=$(as_user xdg-mime query default "$type")" \
        "gio=$(as_user gio mime "$type" | sed -n '1s/^Default application for .*: //p')"
    done
  }
  local before after
  before=$(defaults)
  grep -q "$viewer.desktop" <<<"$before" || fail "$viewer is not the default before: $before"

  installed_here=(photominify "$viewer")
  "${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt install $deb"; }
  after=$(defaults)
  [[ $after == "$before" ]] || fail $'the package changed the default applications:\n'"$after"
  ! grep -q Tolvane /usr/share/applications/mimeinfo.cache || fail "mimeinfo.cache names photoMinify"
  # mime-support's trigger turns the entries' types into mailcap lines.
  ! grep -qs photominify /etc/mailcap || fail "/etc/mailcap names photoMinify"
  local entry
  for entry in applications/Tolvane.PhotoMinify9.desktop kio/servicemenus/Tolvane.PhotoMinify9.desktop \
    nemo/actions/Tolvane.PhotoMinify9.nemo_action file-manager/actions/Tolvane.PhotoMinify9.desktop \
    nautilus-python/extensions/tolvane_photominify9.py; do
    [[ -f /usr/share/$entry ]] || fail "installed without /usr/share/$entry"
  done
  # Thunar: the first start writes the action; a user with Thunar's own file
  # stands in where Thunar itself is not installed.
  mkdir -p "$home/.config/Thunar"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<actions>\n</actions>\n' >"$home/.config/Thunar/uca.xml"
  local files_before files_after pid
  files_before=$(cd "$home" && find . -path ./run -prune -o -print | sort)
  as_user QT_QPA_PLATFORM=offscreen photominify >"$work/start.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    grep -q Tolvane.PhotoMinify9 "$home/.config/Thunar/uca.xml" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  grep -q '<unique-id>Tolvane.PhotoMinify9</unique-id>' "$home/.config/Thunar/uca.xml" ||
    { cat "$work/start.log"; fail "the first start wrote no Thunar action"; }
  # Besides uca.xml: only the program's own folders (settings, state, cache).
  files_after=$(cd "$home" && find . -path ./run -prune -o -print | sort)
  local new
  new=$(comm -13 <(echo "$files_before") <(echo "$files_after") | grep -v -E '/Tolvane(/|$)|^\./\.(local/state|cache|local)$' || true)
  [[ -z $new ]] || fail "the first start wrote more than the Thunar action: $new"
  as_user photominify --register >"$work/register.log" 2>&1 || { cat "$work/register.log"; fail "--register"; }
  [[ ! -e $home/.local/share/nemo/actions/Tolvane.PhotoMinify9.nemo_action &&
     ! -e $home/.local/share/applications/Tolvane.PhotoMinify9.desktop ]] ||
    fail "--register beside the package wrote second entries"
  [[ $(grep -c '<unique-id>Tolvane.PhotoMinify9</unique-id>' "$home/.config/Thunar/uca.xml") -eq 1 ]] ||
    fail "--register wrote a second Thunar action"

  local owned
  owned=$(dpkg -L photominify | while read -r f; do if [[ -f $f ]]; then echo "$f"; fi; done)
  "${apt[@]}" purge photominify >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt purge"; }
  local left
  left=$(while read -r f; do if [[ -e $f ]]; then echo "$f"; fi; done <<<"$owned")
  [[ -z $left ]] || fail "left after purge: $left"
  [[ $(defaults) == "$before" ]] || fail $'the defaults after purge differ:\n'"$(defaults)"
  ! grep -q Tolvane /usr/share/applications/mimeinfo.cache || fail "mimeinfo.cache names photoMinify after purge"
  # A double-click after all this still opens the viewer.
  # xdg-open goes by the content: a JPEG header is enough.
  cp "$here/tests/data/crashers/jpeg-header-only.jpg" "$work/photo.jpg"
  # Without a display xdg-open leaves desktop entries aside; the viewer needs none.
  if [[ $before == "image/jpeg xdg=$viewer.desktop gio=$viewer.desktop"* ]]; then
    as_user DISPLAY=:99 PM_VIEWER_RECORD="$work/viewer.record" xdg-open "$work/photo.jpg" >"$work/open.log" 2>&1 ||
      { cat "$work/open.log"; fail "xdg-open photo.jpg failed after purge"; }
    grep -qF "$work/photo.jpg" "$work/viewer.record" 2>/dev/null || fail "xdg-open did not start $viewer"
  else
    step "another viewer is the default for JPEG here: xdg-open not tried"
  fi
  installed_here=("$viewer")
  "${apt[@]}" purge "$viewer" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt purge $viewer"; }
  installed_here=()
  step "real installation: viewer kept, six file managers served, purge clean"
}
if [[ $(id -u) -ne 0 ]]; then
  step "not root: the real installation with apt is skipped"
elif [[ -z ${CI:-} && ${PM_PACKAGE_CHECK_INSTALL:-} != 1 ]]; then
  step "the real installation changes this machine: skipped (CI=1 or PM_PACKAGE_CHECK_INSTALL=1 runs it)"
else
  real_install
fi
step "ok ($(basename "$deb"), $version)"
