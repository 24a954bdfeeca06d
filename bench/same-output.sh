#!/usr/bin/env bash
# Checks that two builds of photominify-cli make byte-identical copies: every
# image below the given folders (default: the shared test images) through a
# few profiles (large and small edge, with and without sharpening, a size
# limit), one process per image and profile. Prints each difference and a
# summary; exit status 1 when any copy differs or only one build fails.
#
#   bench/same-output.sh OLD_CLI NEW_CLI [FOLDER...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD_CLI NEW_CLI [FOLDER...]" >&2; exit 2; }
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
[ $# -gt 0 ] || set -- "$(dirname "$0")/../../shared/testimages"
work=$(mktemp -d /tmp/pm-same.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache old new work

# one FILE: runs both builds with every profile, prints "same", "differs ..." lines
one() {
  local file=$1 n=0 verdict
  for profile in "--edge 2048 --no-sharpen" "--edge 2048 --sharpen" "--edge 300 --sharpen" \
                 "--edge 1000 --no-sharpen --limit-kb 60"; do
    n=$((n + 1))
    local d; d=$(mktemp -d "$work/r.XXXXXX")
    mkdir -p "$d/old" "$d/new"
    # shellcheck disable=SC2086
    "$old" $profile --out "$d/old" "$file" >/dev/null 2>&1 && a=0 || a=$?
    # shellcheck disable=SC2086
    "$new" $profile --out "$d/new" "$file" >/dev/null 2>&1 && b=0 || b=$?
    if [ "$a" != "$b" ]; then verdict="differs (exit $a vs $b)"
    elif diff -rq "$d/old" "$d/new" >/dev/null; then verdict=same
    else verdict="differs (bytes)"; fi
    echo "$verdict | $(find "$d/new" -type f | wc -l) | $profile | $file"
    rm -rf "$d"
  done
}
export -f one
find "$@" -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z |
  xargs -0 -P "${PM_SAME_JOBS:-4}" -I{} bash -c 'one "$1"' _ {} > "$work/all"
grep -v '^same' "$work/all" || true
total=$(wc -l < "$work/all"); same=$(grep -c '^same' "$work/all" || true)
copies=$(awk -F' [|] ' '{n += $2} END {print n + 0}' "$work/all")
echo "same-output: $same of $total runs identical ($copies copies made by the new build)"
[ "$same" = "$total" ]
