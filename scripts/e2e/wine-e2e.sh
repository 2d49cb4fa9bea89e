#!/usr/bin/env bash
# Steps of the end-to-end tests under Wine, one per CTest test. Every step runs in the Wine
# prefix named by E2E_WINEPREFIX; WINE names wine64 (default: found on PATH or in
# /usr/lib/wine).
#
#   wine-e2e.sh boot                      a fresh prefix: removed, then booted or copied from a
#                                         booted template (fresh-prefix.sh)
#   wine-e2e.sh regsvr32 [/u] [/i:CMD] DLL...
#                                         registers (or unregisters) each module with regsvr32
#   wine-e2e.sh host EXE ARGS...          runs a Windows program, its exit code is the step's
#   wine-e2e.sh fails TEXT EXE ARGS...    the program must fail and say TEXT on standard error
#   wine-e2e.sh prints TEXT EXE ARGS...   the program must succeed and print the line TEXT
#   wine-e2e.sh matches PATTERN EXE ARGS...
#                                         the same with a line that the extended regular
#                                         expression PATTERN matches whole
#   wine-e2e.sh beside TEXT EXE ARGS... -- STEP...
#                                         runs the program, and once it has printed the line
#                                         TEXT the step STEP beside it; then ends the program's
#                                         standard input and waits for it to end
#   wine-e2e.sh beside-matching PATTERN EXE ARGS... -- STEP...
#                                         the same once a line matches PATTERN whole
#   wine-e2e.sh record RECORDER CHECKER OUTDIR [ARGS...]
#                                         records 2 s of the simulated driver's test pattern
#                                         through the system's filter graph (ARGS go to the
#                                         recorder) and checks the file: exactly 88200 frames,
#                                         which the recorder waits for however long they take
#   wine-e2e.sh quiet RECORDER OUTDIR     records 1 s as `record` does and checks that the
#                                         filter's diagnostics reach standard error and none of
#                                         them standard output, where a host may write its data
#   wine-e2e.sh grab HOST CHECKER OUTDIR [COMMAND]
#                                         the Sample Grabber graph (the host's COMMAND, by
#                                         default grab), then checks its files
#   wine-e2e.sh formats HOST CHECKER OUTDIR
#                                         the same graph with the driver in each sample type and
#                                         the filter in each output format, then checks each file
#   wine-e2e.sh capture HOST CHECKER OUTDIR RATE CHANNELS FIRST render|direct BITS [DEVICE [INPUTS]]
#                                         a capture host's sequence with a simulated driver of
#                                         INPUTS inputs (default 4; the device named DEVICE, by
#                                         default the simulated driver's), then checks the exact
#                                         PCM of those inputs in BITS (16, 24, 32 or float)
#   wine-e2e.sh shared HOST CHECKER OUTDIR
#                                         graphs sharing the 8-input simulated driver, a blocked
#                                         graph beside another, both simulated drivers at once;
#                                         then checks each stream's exact PCM and times
#   wine-e2e.sh page HOST SCREENSHOT [SCREENSHOT_150]
#                                         the property page on a virtual X display (Xvfb): the
#                                         host drives it, ImageMagick's import takes SCREENSHOT
#                                         at 96 DPI, then SCREENSHOT_150 at 144 DPI
#
# The limits on the programs only end a hang, so they stand well above what a busy machine
# takes: each program waits for what it needs however long that takes (up to its own patience
# of 60 s per wait) and reports itself what failed.
set -euo pipefail

: "${E2E_WINEPREFIX:?E2E_WINEPREFIX must name the Wine prefix}"
export WINEPREFIX="$E2E_WINEPREFIX"
export WINEDEBUG=-all
# The test machines have no sound card: Wine's ALSA driver, loaded whenever a host lists audio
# devices, only prints errors there, and a 32-bit host once died in the loader on exit after
# them. The tests need none of Wine's own audio devices.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winealsa.drv=d"
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

# A Unix path as Windows sees it on drive Z:, Wine's view of the Unix root.
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

elapsed() { echo "$1 took $((SECONDS - start)) s"; }
start=$SECONDS

step=${1:?step}; shift
case "$step" in
  boot)
    bash "$(dirname "$0")/fresh-prefix.sh"
    elapsed "preparing $WINEPREFIX"
    ;;
  regsvr32)
    flag=()
    while [ "${1:-}" = /u ] || [[ "${1:-}" == /i:* ]]; do flag+=("$1"); shift; done
    for dll in "$@"; do
      timeout 300 "$wine" regsvr32 "${flag[@]}" "$(winpath "$dll")"
    done
    # The registry reaches the prefix's files once the server has written it.
    timeout 120 "$wineserver" -w
    elapsed "regsvr32 ${flag[*]}"
    ;;
  host)
    exe=$1; shift
    timeout 300 "$wine" "$exe" "$@"
    elapsed "$(basename "$exe") $*"
    ;;
  fails)
    text=$1 exe=$2; shift 2
    set +e
    err=$(timeout 300 "$wine" "$exe" "$@" 2>&1 >/dev/null)
    rc=$?
    set -e
    echo "$err"
    [ "$rc" -ne 0 ] || { echo "$(basename "$exe") succeeded, expected a failure"; exit 1; }
    grep -qF -- "$text" <<<"$err" || { echo "the message does not say: $text"; exit 1; }
    elapsed "$(basename "$exe") failing"
    ;;
  prints|matches)
    text=$1 exe=$2; shift 2
    line=-qxF; [ "$step" = matches ] && line=-qxE
    out=$(timeout 300 "$wine" "$exe" "$@" | tr -d '\r')
    echo "$out"
    grep "$line" -- "$text" <<<"$out" || { echo "no line says: $text"; exit 1; }
    elapsed "$(basename "$exe") $*"
    ;;
  beside|beside-matching)
    text=$1; shift
    line=-qxF; [ "$step" = beside-matching ] && line=-qxE
    program=()
    while [ "$1" != -- ]; do program+=("$1"); shift; done
    shift
    work=$(mktemp -d)
    mkfifo "$work/input"
    timeout 300 "$wine" "${program[@]}" <"$work/input" >"$work/output" &
    holder=$!
    exec 3>"$work/input"
    for _ in $(seq 600); do
      grep "$line" -- "$text" <(tr -d '\r' <"$work/output") && break
      kill -0 "$holder" 2>/dev/null || break
      sleep 0.1
    done
    set +e
    if grep "$line" -- "$text" <(tr -d '\r' <"$work/output"); then
      bash "$0" "$@"
      rc=$?
    else
      echo "$(basename "${program[0]}") did not print: $text"; cat "$work/output"
      rc=1
    fi
    exec 3>&-
    wait "$holder"
    set -e
    rm -rf "$work"
    exit "$rc"
    ;;
  record)
    recorder=$1 checker=$2 out=$3; shift 3
    mkdir -p "$out"
    rm -f "$out/recording.wav" "$out/recording-times.txt"
    SIMASIO_SIGNAL=pattern timeout 300 "$wine" "$recorder" "$@" --seconds 2 \
      --output "$(winpath "$out/recording.wav")" --times "$(winpath "$out/recording-times.txt")"
    python3 "$checker" "$out/recording.wav" --times "$out/recording-times.txt" --frames 88200
    elapsed "recording"
    ;;
  quiet)
    recorder=$1 out=$2
    mkdir -p "$out"
    rm -f "$out/recording.wav" "$out/recording-times.txt" "$out/stdout.txt" "$out/stderr.txt"
    SIMASIO_SIGNAL=pattern timeout 300 "$wine" "$recorder" --seconds 1 \
      --output "$(winpath "$out/recording.wav")" --times "$(winpath "$out/recording-times.txt")" \
      >"$out/stdout.txt" 2>"$out/stderr.txt"
    cat "$out/stdout.txt"
    grep -qF "ASIO Driver started succefully." "$out/stderr.txt" ||
      { echo "standard error lacks the filter's start line:"; cat "$out/stderr.txt"; exit 1; }
    for line in "ASIO Driver started succefully." "asioVersion:" "ASIOGetChannels" "ASIOGetLatencies"; do
      if grep -qF -- "$line" "$out/stdout.txt"; then echo "standard output carries \"$line\""; exit 1; fi
    done
    elapsed "recording with a quiet standard output"
    ;;
  grab)
    host=$1 checker=$2 out=$3 command=${4:-grab}
    mkdir -p "$out"
    rm -f "$out"/grab-*
    SIMASIO_SIGNAL=pattern timeout 300 "$wine" "$host" "$command" "Simulated ASIO Driver" "$(winpath "$out/grab")"
    # Session 1 grabs at least a quarter second in each of its two runs.
    python3 "$checker" "$out/grab-1.wav" --times "$out/grab-1-times.txt" --min-frames 22050
    python3 "$checker" "$out/grab-2.wav" --times "$out/grab-2-times.txt" --min-frames 1
    python3 "$checker" "$out/grab-3.wav" --times "$out/grab-3-times.txt" --min-frames 0
    elapsed "sample grabber graph"
    ;;
  page)
    host=$1 shot=$2 shot150=${3:-}
    dir=$(dirname "$shot")/page-handshake
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    # The prefix's DPI goes back to Wine's 96 whatever happens.
    trap 'set_dpi 96 || true; kill "$xvfb" 2>/dev/null || true' EXIT
    read -r -t 30 -u "$displayfd" display || { echo "Xvfb did not start"; exit 1; }
    export DISPLAY=":$display"
    # Wine reads the system's DPI from the user's desktop settings, and older versions from the
    # current hardware profile's fonts; each process reads it when it starts.
    set_dpi() {
      for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
        timeout 60 "$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
      done
      timeout 60 "$wineserver" -w
    }
    show_page() {
      local dpi=$1 out=$2
      rm -rf "$dir" && mkdir -p "$dir"
      set_dpi "$dpi"
      SIMASIO_INPUTS=4 SIMASIO_ACCEPTED_RATES="44100,48000,96000" timeout 240 "$wine" "$host" property-page \
        "Simulated ASIO Driver" "48000 Hz, 2 channels, 32-bit float" "Inputs 2-3 of 4" "Thiscall Test Driver" \
        "$(winpath "$dir")" >"$dir.log" 2>&1 &
      local page=$!
      for _ in $(seq 1 1200); do [ -f "$dir/shown" ] || ! kill -0 "$page" 2>/dev/null && break; sleep 0.1; done
      if [ -f "$dir/shown" ]; then
        read -r width height left top <"$dir/shown"
        import -display "$DISPLAY" -window root -crop "${width}x${height}+${left}+${top}" +repage "$out"
        touch "$dir/done"
      fi
      local status=0
      wait "$page" || status=$?
      cat "$dir.log"
      # Wine's own processes of the display end before the display does.
      timeout 60 "$wineserver" -w || true
      [ "$status" -eq 0 ] || { echo "the page's check at $dpi DPI failed"; exit "$status"; }
      grep -q "the screen has $dpi DPI" "$dir.log" || { echo "the host did not see $dpi DPI"; exit 1; }
      [ -s "$out" ] || { echo "no screenshot in $out"; exit 1; }
    }
    show_page 96 "$shot"
    [ -z "$shot150" ] || show_page 144 "$shot150"
    elapsed "property page"
    ;;
  capture)
    host=$1 checker=$2 out=$3 rate=$4 channels=$5 first=$6 how=$7 bits=$8 device=${9:-Simulated ASIO Driver}
    inputs=${10:-4}
    if [ "$bits" = float ]; then format=(--bits 32 --float); else format=(--bits "$bits"); fi
    mkdir -p "$out"
    rm -f "$out"/capture-*
    SIMASIO_SIGNAL=pattern SIMASIO_INPUTS="$inputs" SIMASIO_ACCEPTED_RATES="44100,48000,96000" timeout 300 \
      "$wine" "$host" capture "$device" "$(winpath "$out/capture")" "$rate" "$channels" "$first" "$how" "$bits"
    python3 "$checker" "$out/capture-1.wav" --times "$out/capture-1-times.txt" --min-frames "$rate" \
      --rate "$rate" --channels "$channels" --first-channel "$first" "${format[@]}"
    elapsed "capture host ($how, $bits, $channels of $inputs inputs, $device)"
    ;;
  shared)
    host=$1 checker=$2 out=$3
    mkdir -p "$out"
    rm -f "$out"/shared-*
    SIMASIO_SIGNAL=pattern SIMASIO_INPUTS=8 timeout 300 "$wine" "$host" shared-driver "$(winpath "$out/shared")"
    # name, channels, first driver input, format; every stream joined a driver that may run already.
    while read -r name channels first format; do
      if [ "$format" = float ]; then format=(--bits 32 --float); else format=(--bits "$format"); fi
      python3 "$checker" "$out/shared-$name-1.wav" --times "$out/shared-$name-1-times.txt" --first-frame any \
        --rate 48000 --min-frames 10240 --channels "$channels" --first-channel "$first" "${format[@]}"
    done <<'STREAMS'
inputs-1-2-16 2 0 16
inputs-3-6-float 4 2 float
inputs-1-8-24 8 0 24
blocked 2 0 16
beside-blocked 8 0 16
first-driver 2 0 16
second-driver 4 102 24
STREAMS
    elapsed "graphs sharing a driver, and two drivers"
    ;;
  formats)
    host=$1 checker=$2 out=$3
    mkdir -p "$out"
    rm -f "$out"/*.wav "$out"/*-times.txt
    SIMASIO_SIGNAL=pattern timeout 300 "$wine" "$host" formats "Simulated ASIO Driver" "$(winpath "$out")"
    checked=0
    for wav in "$out"/*-1.wav; do
      # <types>-<16|24|32|float>-1.wav, the types joined by "+" when the inputs differ.
      base=$(basename "$wav" -1.wav)
      output=${base##*-} types=${base%-*}
      if [ "$output" = float ]; then format=(--bits 32 --float); else format=(--bits "$output"); fi
      python3 "$checker" "$wav" --times "${wav%.wav}-times.txt" --min-frames 1536 \
        --sample-type "${types//+/,}" "${format[@]}"
      checked=$((checked + 1))
    done
    [ "$checked" -ge 40 ] || { echo "only $checked recordings to check"; exit 1; }
    elapsed "sample types and formats"
    ;;
  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
