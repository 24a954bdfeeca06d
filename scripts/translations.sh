#!/usr/bin/env bash
# The program's catalogues.
#   scripts/translations.sh update   extracts the texts into po/photominify.pot
#                                    and merges them into every po/<lang>.po
#   scripts/translations.sh check    fails when a text has no translation, a
#                                    translation is fuzzy or stale, or a format
#                                    placeholder differs
set -euo pipefail
cd "$(dirname "$0")/.."
# The texts of message boxes keep their CR LF line breaks on purpose; the
# gettext tools warn about every one of them.
quiet() { "$@" 2> >(grep -v "should not contain the '\\\\r' escape sequence" >&2); }
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot" "$pot".*' EXIT
mapfile -t sources < <(find base options imaging storage batch update platform cli qtplatform gui updateui windows settings app \
  -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
quiet xgettext --force-po --language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS: --sort-by-file \
  --keyword= --keyword=Tr --keyword=TrN:1,2 --keyword=TrNoop \
  --package-name=photoMinify --msgid-bugs-address=photoMinify -o "$pot" "${sources[@]}"

case "${1:-}" in
update)
  cp "$pot" po/photominify.pot
  for po in po/*.po; do quiet msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" po/photominify.pot; done
  ;;
check)
  status=0
  for po in po/*.po; do
    quiet msgfmt --check --output-file=/dev/null "$po" || status=1
    quiet msgmerge --force-po --quiet --no-fuzzy-matching -o "$pot.merged" "$po" "$pot"
    missing=$(quiet msgattrib --untranslated --no-obsolete --no-wrap "$pot.merged" | grep '^msgid "..*"' || true)
    if [ -n "$missing" ]; then
      echo "$po: texts without translation:" >&2; echo "$missing" >&2
      status=1
    fi
    if [ -n "$(quiet msgattrib --only-obsolete --no-wrap "$pot.merged")" ]; then
      echo "$po: stale translations (texts no longer in the code):" >&2
      quiet msgattrib --only-obsolete --no-wrap "$pot.merged" | grep '^#~ msgid' >&2 || true
      status=1
    fi
    if [ -n "$(quiet msgattrib --only-fuzzy --no-wrap "$po")" ]; then
      echo "$po: fuzzy translations:" >&2; quiet msgattrib --only-fuzzy "$po" | grep '^msgid' >&2 || true
      status=1
    fi
  done
  exit $status
  ;;
*) echo "usage: $0 update|check" >&2; exit 2 ;;
esac
