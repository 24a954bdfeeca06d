#!/usr/bin/env bash
# Every core symbol that a codec module leaves to the program loading it
# (cmake/CodecModules.cmake) is exported by each program. A decoder that
# starts calling a core function which a program happens not to link would
# otherwise fail only when that program meets its first file of the format.
#   CodecModulesResolve.sh MODULE_DIR PROGRAM...
set -euo pipefail
modules=$1
shift
status=0
for program in "$@"; do
  exported=$(nm -D --defined-only "$program" | awk '{print $NF}' | sort -u)
  for module in "$modules"/*.so; do
    missing=$(nm -D --undefined-only "$module" | awk '{print $NF}' | grep -E '^_Z(TV|TI|TS)?NK?2pm' | sort -u |
      comm -23 - <(printf '%s\n' "$exported") || true)
    if [[ -n $missing ]]; then
      echo "$(basename "$program") does not export what $(basename "$module") needs:" >&2
      c++filt <<<"$missing" | sed 's/^/  /' >&2
      status=1
    fi
  done
done
[[ $status -eq 0 ]] && echo "every module's core symbols are exported by: $*"
exit $status
