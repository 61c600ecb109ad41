#!/usr/bin/env bash
# tarvok.exe renders through TARVOKQXAPO.dll under Wine, on this machine's (Wine's) registry,
# and must give what the Linux build's tarvok gives for the same input on the same machine,
# sample by sample (the tolerances are below). The machines are the Linux tool's default machine (its registry
# file, imported with `reg import` for Windows) with settings changed, a preset built and
# installed by each tool, and a bypass toggled while the stream runs.
# Prints the largest difference of every case.
#
#   render_test.sh WINE_RUN BIN LINUX_TARVOK
#
# BIN holds tarvok.exe, TARVOKQXAPO.dll and render_check.exe; LINUX_TARVOK is build/release's.
set -uo pipefail
wine_run=$1
bin=$2
linux=$3

if [ ! -x "$linux" ]; then
  echo "FAILED: $linux is missing: the Linux release build makes the renders to compare with (scripts/setup release)"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-windows-render.XXXXXX")
cd "$work" || exit 1

. "$(dirname "$0")/registry_checks.sh"
run() {  # what, command...: runs it, and on failure shows its output
  local what=$1
  shift
  if ! "$@" >"$work/last.log" 2>&1; then
    fail "$what: $* exited $?"
    sed 's/^/  | /' "$work/last.log"
    return 1
  fi
}
windows() { "$wine_run" "$bin/tarvok.exe" "$@"; }
check() { "$wine_run" "$bin/render_check.exe" "$@"; }

# The render endpoint: Wine's own, from its ALSA driver on ALSA's null device (which plays
# nothing), so that the effect finds it through the system's device enumerator and watches its
# FxProperties key as on Windows. Every Wine process of this test sees that device.
printf 'pcm.!default {\n  type null\n}\n' >asound.conf
export ALSA_CONFIG_PATH=$work/asound.conf
endpoint=$(check endpoints | tr -d '\r' | head -n 1)
if [ -z "$endpoint" ]; then
  echo "FAILED: Wine lists no active render endpoint on ALSA's null device"
  exit 1
fi
echo "render endpoint $endpoint"
endpoint_key="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\$endpoint"
guid_value='{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4'

# What the test adds to Wine's endpoint and registry; the endpoint itself stays Wine's.
forget_machine() {
  "$wine_run" reg delete 'HKLM\SOFTWARE\Mirelund' /f >/dev/null 2>&1
  "$wine_run" reg delete "$endpoint_key\\FxProperties" /f >/dev/null 2>&1
  "$wine_run" reg delete "$endpoint_key\\Properties" /v "$guid_value" /f >/dev/null 2>&1
}
trap 'forget_machine; rm -rf "$work"' EXIT

# ---- the machines ------------------------------------------------------------------------------
# The Linux tool's default machine, its endpoint renamed to Wine's. Windows gets the machine's
# HKEY_LOCAL_MACHINE part, which completes Wine's endpoint as Windows keeps one (the endpoint's
# GUID among its properties, the FxProperties key); tarvok.exe registers the DLL itself.
run "the default machine" "$linux" machine init linux-default.reg || exit 1
default_guid=$(sed -n 's/.*MMDevices\\Audio\\Render\\\({[^}]*}\)\]\r*$/\1/p' linux-default.reg | head -n 1)
[ -n "$default_guid" ] || { echo "FAILED: no endpoint in the Linux default machine"; exit 1; }
sed "s/$default_guid/$endpoint/g" linux-default.reg >default.reg
{ printf 'Windows Registry Editor Version 5.00\r\n\r\n'; sed -n '/^\[HKEY_LOCAL_MACHINE/,$p' default.reg; } >default-windows.reg

machine_with() {  # name, registry lines appended to the default machine (later values win)
  local name=$1
  shift
  cp default.reg "$name.reg"
  cp default-windows.reg "$name-windows.reg"
  printf '%s\n' "" "$@" | tee -a "$name.reg" >>"$name-windows.reg"
}
machine_with default-only
machine_with flat "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]" \
  '"Tarvok3dEnabled"=dword:00000000' '"TarvokAutoVolumeEnabled"=dword:00000000'
machine_with target2 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]" '"3DSoundTarget"=dword:00000002'
machine_with speaker-mode-0 "[${endpoint_key/HKLM/HKEY_LOCAL_MACHINE}\\FxProperties]" \
  '"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"=dword:00000000'
machine_with no-3d "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]" '"Tarvok3dEnabled"=dword:00000000'
machine_with disabled "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]" '"TarvokEnabled"=dword:00000000'

# A preset of this test's own: both tools build it from the same responses, byte for byte the
# same; the Linux tool installs it into its machine file, tarvok.exe into the registry.
for rate in 44100 48000 96000; do run "response at $rate" check response "r$rate.wav" "$rate"; done
preset_args=(--master-db -3 --channel 0 --gain-db -2 --ir 44100=r44100.wav --ir 48000=r48000.wav --ir 96000=r96000.wav
             --channel 1 --ir 44100=r44100.wav --ir 48000=r48000.wav --ir 96000=r96000.wav)
run "preset build (Linux)" "$linux" preset build -o linux.tkp "${preset_args[@]}"
run "preset build (Windows)" windows preset build -o windows.tkp "${preset_args[@]}"
# A second build over the first: a file that is already there is replaced, with the same bytes.
cp windows.tkp windows-first.tkp
run "preset build (Windows) over its own output" windows preset build -o windows.tkp "${preset_args[@]}" &&
  { cmp -s windows.tkp windows-first.tkp || fail "preset build (Windows) over its own output wrote other bytes"; }
cmp -s linux.tkp windows.tkp || fail "tarvok.exe built another preset than the Linux tool from the same responses"
machine_with own-preset
run "preset install (Linux)" "$linux" preset install linux.tkp --registry own-preset.reg
machine_with own-preset-no-3d "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]" '"Tarvok3dEnabled"=dword:00000000'
run "preset install (Linux)" "$linux" preset install linux.tkp --registry own-preset-no-3d.reg
run "preset show (Windows)" windows preset show windows.tkp
grep -q "channel" last.log || fail "preset show on Windows printed no channel: $(head -3 last.log)"

# ---- the renders -------------------------------------------------------------------------------
# With the 3D stage on, the effect designs its filters with exp, log10, sin and cos, which the
# two C libraries (glibc, mingw-w64's) round differently in the last bit; the taps then differ
# by a float step here and there, and the outputs by up to about 1.05e-6. Those cases get 2e-6;
# every case without the design gets 1e-6 (measured: 0, or the 1e-7 that FFTW's timed planning
# gives between any two runs).
# name | machine | rate | channels | seconds | tolerance | extra render arguments
cases=(
  "default-48k-2ch|default-only|48000|2|1.0|2e-6|"
  "default-44k-2ch|default-only|44100|2|1.0|2e-6|"
  "default-96k-8ch|default-only|96000|8|0.5|2e-6|"
  "default-192k-2ch|default-only|192000|2|0.5|2e-6|"
  "default-48k-8ch|default-only|48000|8|0.5|2e-6|"
  "flat-48k-2ch|flat|48000|2|1.0|1e-6|"
  "flat-192k-8ch|flat|192000|8|0.3|1e-6|"
  "no-3d-44k-2ch|no-3d|44100|2|1.0|1e-6|"
  "target2-44k-8ch|target2|44100|8|0.5|2e-6|"
  "disabled-96k-2ch|disabled|96000|2|0.5|1e-6|"
  "speaker-mode-0-48k-2ch|speaker-mode-0|48000|2|0.5|1e-6|"
  "own-preset-44k-2ch|own-preset|44100|2|1.0|2e-6|"
  "own-preset-48k-8ch|own-preset|48000|8|0.5|2e-6|"
  "own-preset-no-3d-96k-2ch|own-preset-no-3d|96000|2|0.5|1e-6|"
  "bypass-toggle-48k-2ch|default-only|48000|2|1.0|2e-6|--at 0.3 BypassRequest=1 --at 0.6 BypassRequest=0"
  "3d-toggle-192k-2ch|default-only|192000|2|0.6|2e-6|--at 0.2 Tarvok3dEnabled=0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name machine rate channels seconds tolerance extra <<<"$entry"
  read -r -a more <<<"$extra"
  input="in-$rate-$channels-$seconds.wav"
  [ -f "$input" ] || run "$name: input" check signal "$input" "$rate" "$channels" "$seconds" || continue
  run "$name: Linux render" "$linux" render "$input" "$name-linux.wav" --registry "$machine.reg" \
    --endpoint "$endpoint" "${more[@]}" || continue
  forget_machine
  run "$name: reg import" "$wine_run" reg import "$machine-windows.reg" || continue
  if [ "${machine#own-preset}" != "$machine" ]; then
    run "$name: preset install (Windows)" windows preset install windows.tkp || continue
  fi
  run "$name: Windows render" windows render "$input" "$name-windows.wav" --endpoint "$endpoint" "${more[@]}" ||
    continue
  if check compare "$name-linux.wav" "$name-windows.wav" "$tolerance" >compare.log 2>&1; then
    echo "$name (within $tolerance): $(cat compare.log)"
  else
    fail "$name: the renders differ by more than $tolerance: $(cat compare.log)"
  fi
done

# FLAC and Ogg: tarvok.exe reads a FLAC and an Ogg Vorbis file (written by the Windows build of
# libsndfile) and writes FLAC, as the Linux tool does with the same files. Both round the output
# to 24 bits with the same dither, so the float renders' up to 2e-6 can move a sample one step
# (1.2e-7) more; the two builds of the Vorbis decoder (Debian's, and this one with mingw-w64's
# maths) differ by up to 6e-5 (measured), some 84 dB below the signal.
# name | input | tolerance
coded=("flac-in-flac-out|in.flac|3e-6" "ogg-in-flac-out|in.ogg|1e-4")
if [ -f in-48000-2-1.0.wav ]; then
  run "encode FLAC" check encode in-48000-2-1.0.wav in.flac
  run "encode Ogg" check encode in-48000-2-1.0.wav in.ogg
  for entry in "${coded[@]}"; do
    IFS='|' read -r name input tolerance <<<"$entry"
    run "$name: Linux render" "$linux" render "$input" "$name-linux.flac" --registry default-only.reg \
      --endpoint "$endpoint" || continue
    forget_machine
    run "$name: reg import" "$wine_run" reg import default-only-windows.reg || continue
    run "$name: Windows render" windows render "$input" "$name-windows.flac" --endpoint "$endpoint" || continue
    [ "$(head -c 4 "$name-windows.flac")" = fLaC ] || fail "$name: tarvok.exe did not write FLAC"
    if check compare "$name-linux.flac" "$name-windows.flac" "$tolerance" >compare.log 2>&1; then
      echo "$name (within $tolerance): $(cat compare.log)"
    else
      fail "$name: the renders differ by more than $tolerance: $(cat compare.log)"
    fi
  done
  # The Ogg file is a lossy copy, not the same samples: it was decoded, not passed through.
  check compare in.ogg in-48000-2-1.0.wav 1e-6 >/dev/null 2>&1 && fail "in.ogg holds the input's very samples"
else
  fail "in-48000-2-1.0.wav was not made; FLAC and Ogg not tried"
fi

# The toggle took effect: the same input rendered without it comes out otherwise.
if [ -f bypass-toggle-48k-2ch-windows.wav ] && [ -f default-48k-2ch-windows.wav ] &&
   check compare bypass-toggle-48k-2ch-windows.wav default-48k-2ch-windows.wav 1e-3 >/dev/null 2>&1; then
  fail "the render with the bypass toggled equals the one without: the toggle did nothing"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every render of tarvok.exe equals the Linux tool's within its tolerance"
