#!/usr/bin/env bash
# Times photominify-cli against the tools a user would otherwise use for the
# same job, in one run on this machine: median wall time and median peak memory
# over several runs, and each tool's ratio to the job's floor. The floor of a
# JPEG job is libjpeg-turbo's own djpeg (full decode) plus cjpeg (quality 90,
# optimised Huffman tables) of a picture already at the target size; the floor
# of the PNG job is libpng's full decode plus a level-5 encode of the reduced
# picture (bench_PngFloor). No resampling at all, so nothing that decodes and
# re-encodes the same pixels can be much faster. Rows marked "one core" run
# every tool under taskset -c 0. The machine may be shared: compare ratios
# within one run, never figures of different runs. Every JPEG is written
# 4:2:0 (vipsthumbnail's subsample_mode=on), as photoMinify writes it. The
# "DCT floor" rows decode at libjpeg's nearest DCT scale at or above the
# target (djpeg -scale), which is what a shrink-on-load reader may do; the
# rows of the other input formats have no floor and take vipsthumbnail as
# their base.
#
#   bench/peers.sh [RUNS]      (default 5 runs per row; needs ./run.sh or ./test.sh set-up)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cli=${PM_CLI:-$PWD/build/photominify-cli}
[ -x "$cli" ] || { echo "peers: build/photominify-cli missing; run ./test.sh first" >&2; exit 2; }
convert=/usr/bin/convert   # the real ImageMagick, whatever PATH holds
floor_png=${PM_PNG_FLOOR:-$PWD/build/bench_PngFloor}
[ -x "$floor_png" ] || { echo "peers: build/bench_PngFloor missing; build the benchmarks first" >&2; exit 2; }
for t in vipsthumbnail vips "$convert" djpeg cjpeg exiftool taskset /usr/bin/time; do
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
exiftool -q -Orientation#=6 -o "$work/in/photo24-o6.jpg" "$work/in/photo24.jpg"
# (libvips, since ImageMagick's default resource policy refuses 96 MP)
vips resize "$work/in/photo24.jpg" "$work/in/photo96.jpg[Q=92,subsample_mode=on]" 2
"$convert" "$work/in/rgba.png" -resize 2048x2048 -depth 8 "RGBA:$work/in/ref-rgba.raw"
# Reference input of the encode half of the floor: the decoded source at the target size.
"$convert" "$work/in/photo24.jpg" -resize 2048x2048 "$work/in/ref2048.ppm"
"$convert" "$work/in/photo12.jpg" -resize 2048x2048 "$work/in/ref12.ppm"

# median of a column of numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# Children's peak memory: /usr/bin/time reports the largest single process, so
# multi-process rows (xargs -P2) show the biggest worker, not the sum.
pm_one()   { "$cli" --edge 2048 --quality 90 --no-sharpen --out "$out" "$@"; }

# row JOB LABEL CMD... :: LABEL CMD... : the tools of one job take turns run
# by run (A B floor A B floor ...), so that a change of load on the machine
# hits all of them alike; then the medians and each one's ratio to the floor.
row() {
  local job=$1; shift
  local labels=() cmds=() cmd=()
  for arg in "$@" "::"; do
    if [ "$arg" = "::" ]; then
      if [ ${#cmd[@]} -gt 0 ]; then
        labels+=("${cmd[0]}")
        cmds+=("$(printf '%s\0' "${cmd[@]:1}" | base64 -w0)")
      fi
      cmd=()
    else
      cmd+=("$arg")
    fi
  done
  local n=${#labels[@]} i r c failed=()
  for ((i = 0; i < n; i++)); do
    mapfile -d '' -t c < <(printf '%s' "${cmds[i]}" | base64 -d)
    "${c[@]}" >/dev/null 2>&1 && failed[i]=0 || failed[i]=1   # warm-up, also checks it works
    : > "$work/times.$i"
  done
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < n; i++)); do
      [ "${failed[i]}" = 0 ] || continue
      mapfile -d '' -t c < <(printf '%s' "${cmds[i]}" | base64 -d)
      rm -rf "$out"; mkdir -p "$out"
      /usr/bin/time -f "%e %M" -o "$work/t" "${c[@]}" >/dev/null 2>&1
      cat "$work/t" >> "$work/times.$i"
    done
  done
  local walls=() mems=() base=""
  for ((i = 0; i < n; i++)); do
    walls[i]=$(awk '{print $1}' "$work/times.$i" | median)
    mems[i]=$(awk '{print $2}' "$work/times.$i" | median)
    [ "${labels[i]}" = floor ] && base=${walls[i]}
  done
  if [ -z "$base" ]; then
    for ((i = 0; i < n; i++)); do [ "${labels[i]}" = vipsthumbnail ] && [ "${failed[i]}" = 0 ] && base=${walls[i]}; done
  fi
  for ((i = 0; i < n; i++)); do
    if [ "${failed[i]}" != 0 ]; then printf '| %s | %s | failed | | |\n' "$job" "${labels[i]}"; continue; fi
    printf '| %s | %s | %.2f s | %s | %s MiB |\n' "$job" "${labels[i]}" "${walls[i]}" \
      "$(awk -v a="${walls[i]}" -v b="$base" 'BEGIN{ if (b>0) printf "%.2f x", a/b; else print "-" }')" \
      "$(awk -v k="${mems[i]}" 'BEGIN{printf "%.0f", k/1024}')"
  done
}

export -f pm_one
one=(taskset -c 0)
export cli out convert work floor_png

echo "| job | tool | median wall | ratio to floor (or to vipsthumbnail) | median peak RSS |"
echo "|---|---|---|---|---|"
jpeg_floor='djpeg -outfile /dev/null "$work/in/photo24.jpg" && cjpeg -quality 90 -optimize -outfile "$out/f.jpg" "$work/in/ref2048.ppm"'
# 6000 x 4000 at scale 1/2 is 3000 x 2000, the nearest at or above 2048.
jpeg_dct_floor='djpeg -scale 1/2 -outfile /dev/null "$work/in/photo24.jpg" && cjpeg -quality 90 -optimize -outfile "$out/f.jpg" "$work/in/ref2048.ppm"'
row "24 MP JPEG -> 2048, one core" \
  photoMinify "${one[@]}" bash -c 'pm_one "$work/in/photo24.jpg"' :: \
  vipsthumbnail "${one[@]}" vipsthumbnail "$work/in/photo24.jpg" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
  floor "${one[@]}" bash -c "$jpeg_floor" :: \
  "DCT floor" "${one[@]}" bash -c "$jpeg_dct_floor"
row "24 MP JPEG -> 2048, all cores" \
  photoMinify bash -c 'pm_one "$work/in/photo24.jpg"' :: \
  vipsthumbnail vipsthumbnail "$work/in/photo24.jpg" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
  ImageMagick "$convert" "$work/in/photo24.jpg" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/im.jpg" :: \
  floor bash -c "$jpeg_floor" :: \
  "DCT floor" bash -c "$jpeg_dct_floor"
row "24 MP JPEG orientation 6 -> 2048" \
  photoMinify bash -c 'pm_one "$work/in/photo24-o6.jpg"' :: \
  vipsthumbnail vipsthumbnail "$work/in/photo24-o6.jpg" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
  floor bash -c 'djpeg -outfile /dev/null "$work/in/photo24-o6.jpg" && cjpeg -quality 90 -optimize -outfile "$out/f.jpg" "$work/in/ref2048.ppm"'
row "96 MP JPEG -> 2048 (decoded: 275 MiB)" \
  photoMinify bash -c 'pm_one "$work/in/photo96.jpg"' :: \
  vipsthumbnail vipsthumbnail "$work/in/photo96.jpg" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
  floor bash -c 'djpeg -outfile /dev/null "$work/in/photo96.jpg" && cjpeg -quality 90 -optimize -outfile "$out/f.jpg" "$work/in/ref2048.ppm"'
row "20 x 12 MP JPEG, one batch, two workers" \
  photoMinify bash -c 'pm_one "$work"/in/batch*.jpg' :: \
  vipsthumbnail bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n10 vipsthumbnail -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]"' :: \
  ImageMagick bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n1 sh -c '"'"'"$convert" "$1" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/${1##*/}"'"'"' _' :: \
  floor bash -c 'ls "$work"/in/batch*.jpg | xargs -P2 -n1 sh -c '"'"'djpeg -outfile /dev/null "$1" && cjpeg -quality 90 -optimize -outfile "$out/${1##*/}" "$work/in/ref12.ppm"'"'"' _'
row "4000x3000 RGBA PNG -> PNG, one core" \
  photoMinify "${one[@]}" bash -c 'pm_one "$work/in/rgba.png"' :: \
  vipsthumbnail "${one[@]}" vipsthumbnail "$work/in/rgba.png" -s 2048 -o "$out/%s.png[compression=5]" :: \
  ImageMagick "${one[@]}" "$convert" "$work/in/rgba.png" -filter Lanczos -resize 2048x2048 -define png:compression-level=5 "$out/im.png" :: \
  floor "${one[@]}" "$floor_png" "$work/in/rgba.png" "$work/in/ref-rgba.raw" 2048 1536 "$out/f.png"
# Every other input format the program reads, from the same 24 MP picture
# (RAW from the shared corpus, when it is beside the project): one core and
# all cores, against vipsthumbnail and ImageMagick.
format_rows() {
  local label=$1 file=$2
  row "$label -> 2048, one core" \
    photoMinify "${one[@]}" bash -c 'pm_one "$0"' "$file" :: \
    vipsthumbnail "${one[@]}" vipsthumbnail "$file" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
    ImageMagick "${one[@]}" "$convert" "$file" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/im.jpg"
  row "$label -> 2048, all cores" \
    photoMinify bash -c 'pm_one "$0"' "$file" :: \
    vipsthumbnail vipsthumbnail "$file" -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]" :: \
    ImageMagick "$convert" "$file" -filter Lanczos -resize 2048x2048 -quality 90 -sampling-factor 2x2 -strip "$out/im.jpg"
}
echo "peers: making the other formats ..." >&2
vips copy "$work/in/photo24.jpg" "$work/in/photo24.tif"
vips copy "$work/in/photo24.jpg" "$work/in/photo24-lzw.tif[compression=lzw]"
vips cast "$work/in/photo24.jpg" "$work/in/t16.v" ushort --shift
vips copy "$work/in/t16.v" "$work/in/photo24-16.tif" && rm -f "$work/in/t16.v"
vips copy "$work/in/photo24.jpg" "$work/in/photo24.webp[Q=90]"
vips copy "$work/in/photo24.jpg" "$work/in/photo24-lossless.webp[lossless]"
vips copy "$work/in/photo24.jpg" "$work/in/photo24.avif[Q=70,compression=av1,effort=2]"
vips copy "$work/in/photo24.jpg" "$work/in/photo24.jxl[Q=90,effort=3]"
"$convert" "$work/in/photo24.jpg" "$work/in/photo24.psd"
format_rows "24 MP TIFF, 8 bit" "$work/in/photo24.tif"
format_rows "24 MP TIFF, LZW" "$work/in/photo24-lzw.tif"
format_rows "24 MP TIFF, 16 bit" "$work/in/photo24-16.tif"
format_rows "24 MP WebP, lossy" "$work/in/photo24.webp"
format_rows "24 MP WebP, lossless" "$work/in/photo24-lossless.webp"
format_rows "24 MP AVIF" "$work/in/photo24.avif"
format_rows "24 MP JPEG XL" "$work/in/photo24.jxl"
format_rows "24 MP PSD" "$work/in/photo24.psd"
raw=../shared/testimages/raw/IMG_1361.dng
[ -f "$raw" ] && format_rows "DNG ($(basename "$raw"))" "$raw"

row "24 MP JPEG -> 2048 within 500 KB" \
  photoMinify bash -c '"$cli" --edge 2048 --quality 90 --limit-kb 500 --no-sharpen --out "$out" "$work/in/photo24.jpg"' :: \
  ImageMagick "$convert" "$work/in/photo24.jpg" -filter Lanczos -resize 2048x2048 -sampling-factor 2x2 -strip -define jpeg:extent=500KB "$out/im.jpg"
echo
echo "($runs runs per row on $(nproc) logical processors; vipsthumbnail has no size-limit mode; the"
echo " peak RSS of a multi-process row is that of its largest process)"

# ---- one batch over all cores --------------------------------------------------
# 20 x 12 MP with --jobs equal to the number of logical processors against
# vipsthumbnail in as many processes at a time, each on one thread
# (VIPS_CONCURRENCY=1: its faster form with many processes). Self-contained (own timing),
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
  vips_jobs() { printf '%s\n' "${files[@]}" | VIPS_CONCURRENCY=1 xargs -P"$n" -n1 vipsthumbnail -s 2048 -o "$out/%s.jpg[Q=90,optimize_coding,strip,subsample_mode=on]"; }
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
