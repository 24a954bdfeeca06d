#!/usr/bin/env bash
# Rate-quality curves of the JPEG copies, standard against compact mode, over
# the real photos of the shared test corpus, each reduced to 2048 px as the
# pipeline does: bytes, SSIMULACRA2 and Butteraugli per quality, BD-rates
# (the mean byte difference at equal score) per photo and their mean, the
# median time per encode on one thread, and the copies of a 200 KB limit.
# When node and npm are there, sharp's mozjpeg is measured the same way.
#
#   bench/quality.sh [QUALITIES]     (default "50 60 70 80 85 90 95")
#
# Needs the benchmarks built (build/bench_QualityCodec, build/photominify-cli),
# SSIMULACRA2 built per ../shared/tools/README.md (PM_SSIMULACRA2 names the
# binary; default build-ssimulacra2/ssimulacra2) and the butteraugli package.
# Without the corpus it says so and exits 0. PM_BENCH_KEEP=DIR keeps the files.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
qualities=${1:-"50 60 70 80 85 90 95"}
codec=${PM_QUALITY_CODEC:-$repo/build/bench_QualityCodec}
cli=${PM_CLI:-$repo/build/photominify-cli}
ssim=${PM_SSIMULACRA2:-$repo/build-ssimulacra2/ssimulacra2}
corpus=
for d in "${PM_TESTIMAGES:-}" ../shared/testimages ../../shared/testimages /work/shared/testimages; do
  [ -n "$d" ] && [ -d "$d" ] && { corpus=$(cd "$d" && pwd); break; }
done
[ -n "$corpus" ] || { echo "quality: no test corpus (set PM_TESTIMAGES); nothing measured"; exit 0; }
[ -x "$codec" ] && [ -x "$cli" ] || { echo "quality: build the benchmarks first (cmake --build build)" >&2; exit 2; }
[ -x "$ssim" ] || { echo "quality: $ssim missing; build SSIMULACRA2 per ../shared/tools/README.md" >&2; exit 2; }
command -v butteraugli >/dev/null || { echo "quality: butteraugli missing (apt-get install butteraugli)" >&2; exit 2; }
command -v convert >/dev/null || { echo "quality: convert missing (imagemagick)" >&2; exit 2; }

# Real photos whose longest side is above 2048 px, so that every copy is
# resampled (a copy at the source's own size and 8 x 8 grid would favour
# whatever tables the source was made with).
photos=(jpeg/87_OSError.jpg jpeg/HMD_Nokia_8.3_5G.jpg jpeg/dog_exif_extended_xmp_icc.jpg heif/IMG_5195.HEIC
        heif/pug.heic heif/xiaomi.heic heif/iphone_13_pro_max.HEIC heif/arrow.heic heif/fixture-heic.heic
        jxl/conformance/bike.jxl avif/avif-orientation-6.avif)

work=${PM_BENCH_KEEP:-$(mktemp -d /tmp/pm-quality.XXXXXX)}
mkdir -p "$work"
[ -n "${PM_BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
jobs=$(( $(nproc) > 2 ? $(nproc) - 1 : 1 ))

# sharp's mozjpeg, installed once into a scratch folder outside the project.
sharp_dir=${PM_SHARP_DIR:-${HOME:-/tmp}/.cache/photominify-bench/sharp}
mozjpeg=0
if command -v node >/dev/null && command -v npm >/dev/null; then
  if [ ! -d "$sharp_dir/node_modules/sharp" ]; then
    mkdir -p "$sharp_dir"
    (cd "$sharp_dir" && npm install --silent --no-audit --no-fund sharp >/dev/null 2>&1) || true
  fi
  if (cd "$sharp_dir" && node -e "require('sharp')" 2>/dev/null); then mozjpeg=1; else
    echo "quality: sharp could not be installed or loaded (npm registry or its libvips download unreachable); mozjpeg skipped" >&2
  fi
else
  echo "quality: node/npm missing; mozjpeg skipped" >&2
fi
cat > "$work/moz.js" <<'EOF'
// node moz.js REF.png OUTDIR q...        one mozjpeg file per quality, "Q BYTES MS"
// node moz.js REF.png OUT.jpg --bytes N  the highest quality within N bytes
const sharp = require('sharp');
const fs = require('fs');
sharp.concurrency(1);
const [ref, out, ...rest] = process.argv.slice(2);
const enc = async (q) => sharp(ref).jpeg({quality: q, mozjpeg: true, chromaSubsampling: '4:2:0'}).toBuffer();
(async () => {
  if (rest[0] === '--bytes') {
    const limit = Number(rest[1]);
    let lo = 1, hi = 100, best = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const b = await enc(mid);
      if (b.length <= limit) { best = b; lo = mid + 1; } else hi = mid - 1;
    }
    if (best) fs.writeFileSync(out, best);
    return;
  }
  for (const q of rest.map(Number)) {
    const times = [];
    let b;
    for (let r = 0; r < 3; ++r) { const t = process.hrtime.bigint(); b = await enc(q); times.push(Number(process.hrtime.bigint() - t) / 1e6); }
    times.sort((a, c) => a - c);
    fs.writeFileSync(`${out}/${q}.jpg`, b);
    console.log(`${q} ${b.length} ${times[1].toFixed(2)}`);
  }
})();
EOF

modes="standard compact"
[ $mozjpeg = 1 ] && modes="$modes mozjpeg"
names=()
echo "quality: $work; photos from $corpus" >&2
for p in "${photos[@]}"; do
  [ -f "$corpus/$p" ] || { echo "quality: $p missing, left out" >&2; continue; }
  n=$(basename "$p"); n=${n%.*}; names+=("$n")
  mkdir -p "$work/$n"
  "$codec" reference "$corpus/$p" 2048 "$work/$n/ref.png"
  for m in $modes; do
    mkdir -p "$work/$n/$m"
    if [ "$m" = mozjpeg ]; then
      (NODE_PATH="$sharp_dir/node_modules" node "$work/moz.js" "$work/$n/ref.png" "$work/$n/$m" $qualities) > "$work/$n/$m/sizes"
    else
      "$codec" encode "$work/$n/ref.png" "$m" "$work/$n/$m" 3 $qualities > "$work/$n/$m/sizes"
    fi
  done
  # The 200 KB limit through the real pipeline, compact and standard.
  for m in standard compact; do
    mkdir -p "$work/$n/limit-$m"
    flag=--no-compact; [ $m = compact ] && flag=--compact
    "$cli" --defaults --edge 2048 --limit-kb 200 $flag --overwrite --out "$work/$n/limit-$m" "$corpus/$p" >/dev/null
  done
done

# Every score of every file, in parallel.
find "$work" -mindepth 3 -maxdepth 3 -name '*.jpg' | while read -r f; do
  d=${f%/*}; ref=${d%/*}/ref.png
  printf '%s\t%s\n' "$ref" "$f"
done > "$work/pairs"
score() {
  local ref=$1 f=$2 cmp=$2 w h
  read -r w h < <(identify -format '%w %h\n' "$ref")
  if [ "$(identify -format '%w %h' "$f")" != "$w $h" ]; then
    # A copy the limit made smaller is scored at the reference's size.
    cmp=${f%.jpg}.up.png
    convert "$f" -filter Lanczos -resize "${w}x${h}!" "$cmp"
  fi
  printf '%s\t%s\t%s\n' "$f" "$("$ssim" "$ref" "$cmp")" "$(butteraugli "$ref" "$cmp")"
}
export -f score; export ssim
tr '\t' '\n' < "$work/pairs" | xargs -d '\n' -n 2 -P "$jobs" bash -c 'score "$0" "$1"' > "$work/scores"

if [ $mozjpeg = 1 ]; then
  # mozjpeg at the bytes of each compact 200 KB copy, at full size.
  for n in "${names[@]}"; do
    c=$(ls "$work/$n/limit-compact/"*.jpg | head -1)
    (NODE_PATH="$sharp_dir/node_modules" node "$work/moz.js" "$work/$n/ref.png" "$work/$n/limit-moz.jpg" --bytes "$(stat -c %s "$c")")
    printf '%s\t%s\t%s\n' "$work/$n/limit-moz.jpg" "$("$ssim" "$work/$n/ref.png" "$work/$n/limit-moz.jpg")" \
      "$(butteraugli "$work/$n/ref.png" "$work/$n/limit-moz.jpg")" >> "$work/scores"
  done
fi

python3 - "$work" "$modes" "${names[@]}" <<'EOF'
import math, os, sys
work, modes, names = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
scores = {}
for line in open(os.path.join(work, 'scores')):
    f, s, b = line.rstrip('\n').split('\t')
    scores[f] = (float(s), float(b))

def curve(n, m):
    pts = []
    for line in open(os.path.join(work, n, m, 'sizes')):
        f = line.split()  # quality, bytes, ms on one thread[, ms with the thread pool]
        s, b = scores[os.path.join(work, n, m, f[0] + '.jpg')]
        pts.append((int(f[0]), int(f[1]), float(f[2]), s, b, float(f[-1])))
    return pts

def bd_rate(ref, test, metric):
    # Mean log-rate difference over the shared score range, by piecewise
    # linear interpolation of log(bytes) against the score (higher = better;
    # Butteraugli is negated).
    def pts(c):
        p = sorted((metric(x), math.log(x[1])) for x in c)
        return p
    a, b = pts(ref), pts(test)
    lo, hi = max(a[0][0], b[0][0]), min(a[-1][0], b[-1][0])
    if hi <= lo: return float('nan')
    def at(p, s):
        for (s0, r0), (s1, r1) in zip(p, p[1:]):
            if s0 <= s <= s1: return r0 + (r1 - r0) * (s - s0) / (s1 - s0) if s1 > s0 else r0
        return p[-1][1]
    k = 200
    d = sum(at(b, lo + (hi - lo) * (i + 0.5) / k) - at(a, lo + (hi - lo) * (i + 0.5) / k) for i in range(k)) / k
    return (math.exp(d) - 1) * 100

ssim = lambda x: x[3]
butter = lambda x: -x[4]
print('Rate-quality curves (bytes / SSIMULACRA2 / Butteraugli / ms per encode, one thread)')
curves = {n: {m: curve(n, m) for m in modes} for n in names}
for n in names:
    print(f'\n{n}')
    for m in modes:
        print(f'  {m:9}' + ''.join(f'  q{q}: {size/1024:.0f}K {s:.1f} {b:.2f} {ms:.0f}ms' for q, size, ms, s, b, _ in curves[n][m]))
print('\nBD-rate against standard (negative = fewer bytes at equal score)')
print(f'  {"photo":28}' + ''.join(f'{m + " SSIM2":>16}{m + " Butt.":>16}' for m in modes[1:]))
sums = {}
for n in names:
    row = f'  {n:28}'
    for m in modes[1:]:
        for key, met in (('s', ssim), ('b', butter)):
            v = bd_rate(curves[n]['standard'], curves[n][m], met)
            sums.setdefault((m, key), []).append(v)
            row += f'{v:15.1f}%'
    print(row)
print(f'  {"mean":28}' + ''.join(f'{sum(sums[(m, k)]) / len(sums[(m, k)]):15.1f}%' for m in modes[1:] for k in 'sb'))

print('\nScore at equal quality number (mean over photos): standard / compact SSIMULACRA2')
for i, q in enumerate(c[0] for c in curves[names[0]]['standard']):
    st = sum(curves[n]['standard'][i][3] for n in names) / len(names)
    co = sum(curves[n]['compact'][i][3] for n in names) / len(names)
    sb = sum(curves[n]['standard'][i][1] for n in names)
    cb = sum(curves[n]['compact'][i][1] for n in names)
    print(f'  q{q}: {st:.2f} / {co:.2f}   bytes {100 * (cb / sb - 1):+.1f} %')

print('\nTime per encode against standard (median of the photos\' ratios): compact on one thread,'
      ' compact with the thread pool' + (', mozjpeg (sharp, one thread)' if 'mozjpeg' in modes else ''))
for i, q in enumerate(c[0] for c in curves[names[0]]['standard']):
    row = f'  q{q}:'
    for m, col in [('compact', 2), ('compact', 5)] + ([('mozjpeg', 2)] if 'mozjpeg' in modes else []):
        r = sorted(curves[n][m][i][col] / curves[n]['standard'][i][2] for n in names)
        row += f' {r[len(r) // 2]:.2f} x'
    print(row)

print('\n200 KB limit (2048 px, profile quality 90): size, pixels and SSIMULACRA2 at the reference size')
import glob, struct
lim = {}
for n in names:
    row = f'  {n:28}'
    for m in ('standard', 'compact'):
        f = glob.glob(os.path.join(work, n, f'limit-{m}', '*.jpg'))[0]
        s = scores[f][0]
        lim.setdefault(m, []).append(s)
        row += f'  {m} {os.path.getsize(f) / 1024:.0f}K {s:.1f}'
    mf = os.path.join(work, n, 'limit-moz.jpg')
    if mf in scores:
        lim.setdefault('mozjpeg', []).append(scores[mf][0])
        row += f'  mozjpeg {os.path.getsize(mf) / 1024:.0f}K {scores[mf][0]:.1f}'
    print(row)
print('  mean' + ''.join(f'  {m} {sum(v) / len(v):.1f}' for m, v in lim.items()))
EOF
