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
#      archive can satisfy Depends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
  share/mime/packages/Tolvane.PhotoMinify9.xml
  share/doc/photominify/copyright
  share/doc/photominify/changelog.gz
)
for f in "${expected[@]}"; do [[ -f $root/$f ]] || fail "missing after install: $f"; done
desktop-file-validate "$root/share/applications/Tolvane.PhotoMinify9.desktop" || fail "desktop entry invalid"
grep -qx "Exec=\"$prefix/bin/photominify\" %F" "$root/share/applications/Tolvane.PhotoMinify9.desktop" ||
  fail "the desktop entry does not start $prefix/bin/photominify"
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
step "ok ($(basename "$deb"), $version)"
