#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh WINE PROGRAM [ARGUMENTS...].
# A loader that ends at once without any output never started the program (seen once in a
# busy run: exit within 20 ms, nothing printed); that launch is tried once more, and said so.
# Whatever the program itself prints or returns is passed on unchanged, as it comes.
wine=$1; shift
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
run() {
  "$wine" "$@" 2>&1 | tee "$out"
  return "${PIPESTATUS[0]}"
}
run "$@"
result=$?
if [ $result -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $wine ended with $result before the program printed anything; starting it once more"
  run "$@"
  result=$?
fi
exit $result
