#!/usr/bin/env bash
# Times photominify-cli against the tools a user would otherwise use for the
# same job, in one run on this machine: median wall time and median peak memory
# over several runs, and each tool's ratio to photoMinify. The "floor" row is
# libjpeg-turbo's own djpeg (full decode) plus cjpeg (quality 90, optimised
# Huffman tables) for the same job: no resampling at all, so nothing that
# decodes and re-encodes the same pixels can be much faster.
#
#   bench/peers.sh [RUNS]      (default 5 runs per row; needs ./run.sh or ./test.sh set-up)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cli=${PM_CLI:-$PWD/build/photominify-cli}
[ -x "$cli" ] || { echo "peers: build/photominify-cli missing; run ./test.sh first" >&2; exit 2; }
convert=/usr/bin/convert   # the real ImageMagick, whatever PATH holds
for t in vipsthumbnail "$convert" djpeg cjpeg /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "peers: $t missing; run scripts/install-deps.sh" >&2; exit 2; }
done

work=$(mktemp -d /tmp/pm-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
out=$work/out; mkdir -p "$out" "$work/in"

echo "peers: making test images in $work/in ..." >&2
# Photo-like texture: fractal plasma with fine noise, so the JPEGs have the
# entropy of real photos rather than of flat synthetic areas.
"$convert" -seed 7 -size 1500x1000 plasma:fractal -resize 6000x4000! \
  -attenuate 0.35 +noise Gaussian -quality 92 -sampling-factor 2x2 "$work/in/photo24.jpg"
"$convert" "$work/in/photo24.jpg" -resize 4000x3000! -quality 92 -sampling-factor 2x2 "$work/in/photo12.jpg"
for i in $(seq -w 1 20); do cp "$work/in/photo12.jpg" "$work/in/batch$i.jpg"; done
"$convert" "$work/in/photo12.jpg" \( -size 4000x3000 radial-gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite -define png:compression-level=5 "$work/in/rgba.png"
# Reference input of the encode half of the floor: the decoded source at the target size.
"$convert" "$work/in/photo24.jpg" -resize 2048x2048 "$work/in/ref2048.ppm"
"$convert" "$work/in/photo12.jpg" -resize 2048x2048 "$work/in/ref12.ppm"

# median of a column of numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# measure LABEL COMMAND...: prints "label wall_s peak_MiB"
measure() {
  local label=$1; shift
  local times=() mems=()
  "$@" >/dev/null 2>&1 || { echo "$label FAILED"; return; }   # warm-up, also checks it works
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1
    read -r t m < "$work/t"
    times+=("$t"); mems+=("$m")
  done
  local tm mm
  tm=$(printf '%s\n' "${times[@]}" | median)
  mm=$(printf '%s\n' "${mems[@]}" | median)
  printf '%s %s %s\n' "$label" "$tm" "$(awk -v k="$mm" 'BEGIN{printf "%.0f", k/1024}')"
}

# Children's peak memory: /usr/bin/time reports the largest single process, so
# multi-process rows (xargs -P2) show the biggest worker, not the sum.
pm_one()   { "$cli" --edge 2048 --quality 90 --no-sharpen --out "$out" "$@"; }
row() { # job, then "label cmd..." entries separated by ::
  local job=$1; shift
  local results=() cmd=()
  for arg in "$@" "::"; do
    if [ "$arg" = "::" ]; then
      [ ${#cmd[@]} -gt 0 ] && results+=("$(measure "${cmd[@]}")")
      cmd=()
    else
      cmd+=("$arg")
    fi
  done
  local base
  base=$(printf '%s\n' "${results[@]}" | awk '$1=="photoMinify"{print $2}')
  for r in "${results[@]}"; do
    set -- $r
    if [ "$2" = "FAILED" ]; then printf '| %s | %s | failed | | |\n' "$job" "$1"; continue; fi
    printf '| %s | %s | %.2f s | %s MiB | %s |\n' "$job" "$1" "$2" "$3" \
      "$(awk -v a="$2" -v b="$base" 'BEGIN{ if (b>0) printf "%.2f x", a/b; else print "-" }')"
  done
}

export -f pm_one
export cli out convert work

echo "| job | tool | median wall | median peak RSS | ratio to photoMinify |"
echo "|---|---|---|---|---|"
row "24 MP JPEG -> 2048" \
  photoMinify bash -c 'pm_one "$work/in/photo24.jpg"' :: \
  vipsthumbnail vipsthumbnail "$work/in/photo24.jpg" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip]" :: \
  ImageMagick "$convert" "$work/in/photo24.jpg" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/im.jpg" :: \
  floor bash -c 'djpeg -outfile /dev/null "$work/in/photo24.jpg" && cjpeg -quality 90 -optimize -outfile "$out/f.jpg" "$work/in/ref2048.ppm"'
row "20 x 12 MP JPEG, one batch" \
  photoMinify bash -c 'pm_one "$work"/in/batch*.jpg' :: \
  vipsthumbnail bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n10 vipsthumbnail -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip]"' :: \
  ImageMagick bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n1 sh -c '"'"'"$convert" "$1" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/${1##*/}"'"'"' _' :: \
  floor bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n1 sh -c '"'"'djpeg -outfile /dev/null "$1" && cjpeg -quality 90 -optimize -outfile "$out/${1##*/}" "$work/in/ref12.ppm"'"'"' _'
row "4000x3000 RGBA PNG -> PNG" \
  photoMinify bash -c 'pm_one "$work/in/rgba.png"' :: \
  vipsthumbnail vipsthumbnail "$work/in/rgba.png" -s 2048 -o "$out/%s.png[compression=5]" :: \
  ImageMagick "$convert" "$work/in/rgba.png" -filter Lanczos -resize 2048x2048 -define png:compression-level=5 "$out/im.png"
row "24 MP JPEG -> 2048 within 500 KB" \
  photoMinify bash -c '"$cli" --edge 2048 --quality 90 --limit-kb 500 --no-sharpen --out "$out" "$work/in/photo24.jpg"' :: \
  ImageMagick "$convert" "$work/in/photo24.jpg" -filter Lanczos -resize 2048x2048 -sampling-factor 2x2 -strip -define jpeg:extent=500KB "$out/im.jpg"
echo
echo "($runs runs per row on $(nproc) logical processors; vipsthumbnail has no size-limit mode)"

# ---- one batch over all cores --------------------------------------------------
# 20 x 12 MP with --jobs equal to the number of logical processors against
# vipsthumbnail in as many processes at a time. Self-contained (own timing),
# runs alternate A B A B so that drift of the shared machine hits both alike;
# the ratio is photoMinify's median wall time over vipsthumbnail's.
jobs_row() {
  local n; n=$(nproc)
  local files=("$work"/in/batch*.jpg)
  local a=() b=() t
  time_one() { # prints wall seconds of one run of the function named
    rm -rf "$out"; mkdir -p "$out"
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo nan; return; }
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.3f", b-a}'
  }
  pm_jobs() { "$cli" --defaults --edge 2048 --quality 90 --no-sharpen --jobs "$n" --out "$out" "${files[@]}"; }
  vips_jobs() { printf '%s\n' "${files[@]}" | xargs -P"$n" -n1 vipsthumbnail -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip]"; }
  pm_jobs >/dev/null 2>&1; vips_jobs >/dev/null 2>&1   # warm-up
  for _ in $(seq "$runs"); do
    a+=("$(time_one pm_jobs)")
    b+=("$(time_one vips_jobs)")
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  echo
  echo "| job | tool | median wall | photoMinify / vipsthumbnail |"
  echo "|---|---|---|---|"
  printf '| 20 x 12 MP JPEG, %s jobs | photoMinify --jobs %s | %.2f s | %s |\n' "$n" "$n" "$ma" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN{ if (b>0) printf "%.2f x", a/b; else print "-" }')"
  printf '| 20 x 12 MP JPEG, %s jobs | vipsthumbnail, %s processes | %.2f s | |\n' "$n" "$n" "$mb"
}
jobs_row
