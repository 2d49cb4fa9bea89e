#!/usr/bin/env bash
# Makes WINEPREFIX a fresh Wine prefix: whatever was there is removed, and the prefix is what
# wineboot -i makes, with the server gone and the registry written.
#
#   fresh-prefix.sh           (WINEPREFIX; WINE, the loader; WINEARCH, as wineboot takes it)
#
# With E2E_WINE_TEMPLATES naming a directory, the prefix is a copy of one that wineboot made
# there for this loader's Wine version and this WINEARCH, and in which nothing has run since:
# a boot keeps both cores of a small machine busy for ten seconds or more, a copy takes a
# fraction of one, so each test prefix stays fresh while a test run boots once per
# architecture. Concurrent callers take turns on a template (flock); one left half made is
# booted again.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

clear_prefix() { # prefix: its server ended, its files gone
  export WINEPREFIX=$1
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
}

boot() { # prefix
  for attempt in 1 2; do
    clear_prefix "$1"
    timeout 600 "$wine" wineboot -i >/dev/null 2>&1
    timeout 120 "$wineserver" -w
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    # A wineboot that ends at once, before it made the prefix, happens now and then on a
    # busy machine (as with the test programs' launches, scripts/e2e/wine-run.sh): once more.
    [ $attempt -eq 1 ] && echo "wineboot left no registry in $WINEPREFIX: booting it once more"
  done
  echo "wineboot left no registry in $WINEPREFIX"
  exit 1
}

prefix=$WINEPREFIX
if [ -z "${E2E_WINE_TEMPLATES:-}" ]; then
  boot "$prefix"
  exit 0
fi

template=$E2E_WINE_TEMPLATES/${WINEARCH:-win64}
# The stamp, written once the boot has finished, names the Wine that made the template.
stamp=$template.made-by
version=$("$wine" --version)
mkdir -p "$E2E_WINE_TEMPLATES"
exec 9>"$template.lock"
flock 9
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$version" ]; then
  rm -f "$stamp"
  boot "$template"
  echo "$version" >"$stamp"
  echo "booted the template $template ($version)"
fi
clear_prefix "$prefix"
cp -a "$template" "$prefix"
echo "copied $prefix from $template"
