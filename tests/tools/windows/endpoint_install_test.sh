#!/usr/bin/env bash
# tarvok.exe install / uninstall / status under Wine, on render endpoint keys made for the test
# (and on Wine's own default endpoint for --default): install makes the effect the global effect
# and sets the speaker mode, uninstall puts back exactly what was there, type and data, or
# removes what was absent; status names the endpoints that carry the effect.
#
#   endpoint_install_test.sh WINE_RUN BIN
set -uo pipefail
wine_run=$1
bin=$2
. "$(dirname "$0")/registry_checks.sh"

clsid='{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}'
effect_value='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2'
speaker_value='{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6'
render='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
records='HKLM\SOFTWARE\Mirelund\TARVOKAPO\Install'
other_effect='{62DC1A93-AE24-464C-A43E-452F824C4250}'
with_values='{7E1F0A11-0000-4000-8000-00000000A001}'
without_values='{7E1F0A11-0000-4000-8000-00000000A002}'

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-windows-install.XXXXXX")
cd "$work" || exit 1
cleanup() {
  "$wine_run" reg delete "$render\\$with_values" /f >/dev/null 2>&1
  "$wine_run" reg delete "$render\\$without_values" /f >/dev/null 2>&1
  "$wine_run" reg delete "$records" /f >/dev/null 2>&1
  [ -n "${wine_default:-}" ] && "$wine_run" reg delete "$render\\$wine_default\\FxProperties" /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

tarvok() { "$wine_run" "$bin/tarvok.exe" "$@" >out.log 2>&1; }
expect_run() {  # what status command...
  local what=$1 status=$2
  shift 2
  tarvok "$@"
  local got=$?
  [ "$got" -eq "$status" ] || { fail "$what: tarvok $* exited $got, expected $status"; sed 's/^/  | /' out.log; }
}

# The module must be registered for install; the build's DLL is.
expect_run "register" 0 register

"$wine_run" reg add "$render\\$with_values" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null
"$wine_run" reg add "$render\\$with_values\\FxProperties" /v "$effect_value" /t REG_SZ /d "$other_effect" /f >/dev/null
"$wine_run" reg add "$render\\$with_values\\FxProperties" /v "$speaker_value" /t REG_DWORD /d 0 /f >/dev/null
"$wine_run" reg add "$render\\$without_values" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null

fx_with="$render\\$with_values\\FxProperties"
fx_without="$render\\$without_values\\FxProperties"

# ---- install, twice, on an endpoint that had another effect and speaker mode 0 ------------------
expect_run "install" 0 install --endpoint "$with_values"
grep -q "global effect $other_effect -> $clsid" out.log || fail "install did not report the replaced effect: $(head -1 out.log)"
grep -q -- "--restart-audio" out.log || fail "install did not say how the audio engine picks it up"
expect_value "after install" "$fx_with" "$effect_value" "REG_SZ $clsid"
expect_value "after install" "$fx_with" "$speaker_value" "REG_DWORD 0x1"
expect_value "the record" "$records\\$with_values" "$effect_value" "REG_SZ $other_effect"
expect_value "the record" "$records\\$with_values" "$speaker_value" "REG_DWORD 0x0"
expect_run "install again" 0 install --endpoint "${with_values,,}"
expect_value "a second install keeps the first record" "$records\\$with_values" "$effect_value" "REG_SZ $other_effect"

# ---- an endpoint without any of the values ---------------------------------------------------------
expect_run "install (no values)" 0 install --endpoint "$without_values"
expect_value "after install (no values)" "$fx_without" "$effect_value" "REG_SZ $clsid"

expect_run "status" 0 status
for endpoint in "$with_values" "$without_values"; do
  grep -q "^endpoint *$endpoint carries the effect" out.log || fail "status does not list $endpoint: $(cat out.log)"
done
grep -q "^module .*TARVOKQXAPO.dll" out.log || fail "status does not name the registered module: $(head -1 out.log)"

# ---- uninstall puts back what was there, and removes what was not --------------------------------
expect_run "uninstall" 0 uninstall --endpoint "$with_values"
expect_value "after uninstall" "$fx_with" "$effect_value" "REG_SZ $other_effect"
expect_value "after uninstall" "$fx_with" "$speaker_value" "REG_DWORD 0x0"
query "$records\\$with_values" | grep -q . && fail "uninstall left its record"
expect_run "uninstall (no values)" 0 uninstall --endpoint "$without_values"
expect_value "after uninstall (no values)" "$fx_without" "$effect_value" ""
expect_value "after uninstall (no values)" "$fx_without" "$speaker_value" ""
expect_run "status after uninstall" 0 status
grep -q "none carries the effect" out.log || fail "status after uninstall: $(sed -n 2p out.log)"

# ---- what is refused --------------------------------------------------------------------------------
expect_run "uninstall where nothing was installed" 1 uninstall --endpoint "$with_values"
grep -q "not installed there" out.log || fail "uninstall without install: $(cat out.log)"
expect_run "an endpoint that does not exist" 1 install --endpoint '{7E1F0A11-0000-4000-8000-00000000AFFF}'
grep -q "no render endpoint" out.log || fail "unknown endpoint: $(cat out.log)"
expect_run "--endpoint and --default" 2 install --endpoint "$with_values" --default
expect_run "--restart-audio without an audio service" 1 uninstall --endpoint "$with_values" --restart-audio

# ---- --default: Wine's own endpoint on ALSA's null device ---------------------------------------------
printf 'pcm.!default {\n  type null\n}\n' >asound.conf
export ALSA_CONFIG_PATH=$work/asound.conf
expect_run "install --default" 0 install --default
wine_default=$(sed -n 's/^\({[0-9A-Fa-f-]*}\): installed the effect.*/\1/p' out.log)
if [ -z "$wine_default" ]; then
  fail "install --default named no endpoint: $(cat out.log)"
else
  expect_value "install --default" "$render\\$wine_default\\FxProperties" "$effect_value" "REG_SZ $clsid"
  expect_run "uninstall --default" 0 uninstall --default
  expect_value "uninstall --default" "$render\\$wine_default\\FxProperties" "$effect_value" ""
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install, uninstall and status did what they say"
