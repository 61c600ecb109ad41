#!/usr/bin/env bash
# tarvok.exe install / status / uninstall under Wine on a table of the endpoint layouts drivers
# leave: legacy slots only; a driver's own class in the legacy post-mix slot; stream, mode and
# endpoint slots with a driver's class in the endpoint slot; the composite lists; enhancements
# disabled; no FxProperties key at all. For each: install puts the effect where the audio engine
# loads it, status says so, uninstall brings HKLM and HKCR back as `reg export` showed them
# before, byte for byte. Where a driver's class is wrapped, a render through the endpoint shows
# that it ran, and ran first: a test effect of ours (gain 0.5) stands in for the driver's.
#
#   endpoint_install_test.sh WINE_RUN BIN
set -uo pipefail
wine_run=$1
bin=$2
. "$(dirname "$0")/registry_checks.sh"

clsid='{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}'
standard='{637C490D-EEE3-4C0A-973F-371958802DA2}'
driver='{5D1A7C3E-8B24-4F60-9E17-3C2B8A6D4F01}'  # tarvok_test_driver_effect.dll, gain 0.5
driver_last='{62DC1A93-AE24-464C-A43E-452F824C4250}'
slot='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}'
speaker_value='{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6'
disable_value='{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5'
guid_value='{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4'
render='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
records='HKLM\SOFTWARE\Mirelund\TARVOKAPO\Install'
endpoint='{7E1F0A11-0000-4000-8000-00000000A001}'
key="$render\\$endpoint"
fx="$key\\FxProperties"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-windows-install.XXXXXX")
cd "$work" || exit 1
cleanup() {
  "$wine_run" reg delete "$key" /f >/dev/null 2>&1
  "$wine_run" reg delete "$records" /f >/dev/null 2>&1
  "$wine_run" reg delete 'HKLM\SOFTWARE\Mirelund\TARVOKAPO\Settings' /f >/dev/null 2>&1
  "$wine_run" regsvr32 /s /u "$driver_dll" >/dev/null 2>&1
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
# The module registered, and the stand-in for a driver's effect too.
expect_run "register" 0 register
driver_dll=$("$wine_run" winepath -w "$bin/tarvok_test_driver_effect.dll" | tr -d '\r')
"$wine_run" regsvr32 /s "$driver_dll" >/dev/null 2>&1 || fail "regsvr32 of the test driver effect failed"
# The renders below need the effect's own stages on whatever earlier tests left in the settings;
# its speaker-mode watch is off, as Wine's enumerator may or may not list the test's endpoint.
settings_key='HKLM\SOFTWARE\Mirelund\TARVOKAPO\Settings'
"$wine_run" reg delete "$settings_key" /f >/dev/null 2>&1
for name in TarvokEnabled TarvokAutoVolumeEnabled DisableSpeakerModeMonitoring; do
  "$wine_run" reg add "$settings_key" /v $name /t REG_DWORD /d 1 /f >/dev/null
done

# Wine's device enumerator makes its own device keys (MMDevices\Audio\Capture) the first time a
# process uses it: once here, so that the exports below see only what tarvok did.
expect_run "status before the layouts" 0 status

# name | FxProperties values (slot=TYPE=DATA, ; between) | slot install writes | its data after | wrapped
layouts=(
  "legacy-only|1=REG_SZ=$standard;2=REG_SZ=$standard|2|$clsid|"
  "legacy-driver-class|1=REG_SZ=$standard;2=REG_SZ=$driver|2|$clsid|$driver"
  "stream-mode-endpoint|2=REG_SZ=$standard;5=REG_SZ=$standard;6=REG_SZ=$standard;7=REG_SZ=$driver_last|15|$clsid\\0$driver_last|"
  "composite|7=REG_SZ=$driver;13=REG_MULTI_SZ=$standard;14=REG_MULTI_SZ=$standard;15=REG_MULTI_SZ=$driver\\0$driver_last|15|$clsid\\0$driver\\0$driver_last|"
  "enhancements-disabled|2=REG_SZ=$standard;disable=REG_DWORD=1|2|$clsid|"
  "no-fxproperties|none|2|$clsid|"
)
for entry in "${layouts[@]}"; do
  IFS='|' read -r name values written data wrapped <<<"$entry"
  "$wine_run" reg delete "$key" /f >/dev/null 2>&1
  "$wine_run" reg add "$key" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null
  "$wine_run" reg add "$key\\Properties" /v "$guid_value" /t REG_SZ /d "$endpoint" /f >/dev/null
  if [ "$values" != none ]; then
    "$wine_run" reg add "$fx" /v "$speaker_value" /t REG_DWORD /d 0 /f >/dev/null
    IFS=';' read -r -a items <<<"$values"
    for item in "${items[@]}"; do
      IFS='=' read -r id type value <<<"$item"
      [ "$id" = disable ] && id_name=$disable_value || id_name="$slot,$id"
      "$wine_run" reg add "$fx" /v "$id_name" /t "$type" /d "$value" /f >/dev/null
    done
  fi
  export_machine before

  expect_run "$name: install" 0 install --endpoint "$endpoint"
  expected_type=REG_SZ
  [ "$written" = 15 ] && expected_type=REG_MULTI_SZ
  expect_value "$name: after install" "$fx" "$slot,$written" "$expected_type $data"
  expect_value "$name: the record's wrapped class" "$records\\$endpoint" WrappedEffect "${wrapped:+REG_SZ $wrapped}"
  echo "$name: install wrote $slot,$written = $data${wrapped:+, wraps $wrapped}"
  sed 's/^/  | /' out.log

  expect_run "$name: status" 0 status
  grep -q "^endpoint *$endpoint carries the effect" out.log || fail "$name: status does not say $endpoint carries it"
  if [ "$name" = enhancements-disabled ]; then
    grep -q "Disable all enhancements\" is set" out.log || fail "$name: status does not say enhancements are off"
    grep -q "the audio engine loads it there" out.log && fail "$name: status says the engine loads it"
  else
    grep -q "the audio engine loads it there" out.log || fail "$name: status does not say the engine loads it"
  fi
  [ -n "$wrapped" ] && { grep -q "inside it runs the driver's $wrapped" out.log || fail "$name: status does not name the wrapped class"; }
  [ "$name" = composite ] && { grep -q "after it run $driver $driver_last" out.log || fail "$name: status does not name what runs after"; }
  sed -n "/^endpoint *$endpoint/,/^[a-z]/p" out.log | sed 's/^/  | /'

  if [ -n "$wrapped" ]; then
    # The driver's class ran, and first: the render of x with it wrapped is the effect's own render
    # of 0.5 x, and not 0.5 times its render of x (the automatic volume is not linear).
    check() { "$wine_run" "$bin/render_check.exe" "$@"; }
    check signal in.wav 48000 2 1.0 >/dev/null
    check scale in.wav half.wav 0.5 >/dev/null
    tarvok render in.wav wrapped.wav --endpoint "$endpoint" || { fail "$name: render with the driver's class"; sed 's/^/  | /' out.log; }
    "$wine_run" reg add "$records\\$endpoint" /v WrappedEffect /t REG_SZ /d "$standard" /f >/dev/null
    tarvok render half.wav alone-half.wav --endpoint "$endpoint" || fail "$name: render of 0.5 x without it"
    tarvok render in.wav alone.wav --endpoint "$endpoint" || fail "$name: render of x without it"
    "$wine_run" reg add "$records\\$endpoint" /v WrappedEffect /t REG_SZ /d "$wrapped" /f >/dev/null
    check scale alone.wav alone-halved.wav 0.5 >/dev/null
    check compare wrapped.wav alone-half.wav 1e-6 >compare.log 2>&1 ||
      fail "$name: the render with the driver's class is not the effect's render of 0.5 x: $(cat compare.log)"
    echo "$name: render with the driver's class against the effect's render of 0.5 x: $(cat compare.log)"
    check compare wrapped.wav alone-halved.wav 1e-4 >compare.log 2>&1 &&
      fail "$name: the render equals 0.5 times the effect's render: the driver's class did not run first"
    echo "$name: against 0.5 times the effect's render of x: $(cat compare.log)"
  fi

  expect_run "$name: uninstall" 0 uninstall --endpoint "$endpoint"
  export_machine after
  same_machine "$name: after uninstall, against before install" before after
done

# ---- render --module uses another copy without touching the system's registration ----------------
mkdir -p other
cp "$bin/TARVOKQXAPO.dll" other/TARVOKQXAPO.dll
registration() { query "HKCR\\CLSID\\$clsid\\InprocServer32"; query 'HKCR\TypeLib\{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}\1.0\0\win64'; }
registered_before=$(registration)
"$wine_run" "$bin/render_check.exe" signal short.wav 48000 2 0.2 >/dev/null
"$wine_run" reg add "$key" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null
"$wine_run" reg add "$key\\Properties" /v "$guid_value" /t REG_SZ /d "$endpoint" /f >/dev/null
expect_run "render --module another copy" 0 render short.wav short-out.wav --endpoint "$endpoint" --module "$("$wine_run" winepath -w other/TARVOKQXAPO.dll | tr -d '\r')"
grep -qi "other.TARVOKQXAPO.dll" out.log || fail "render --module: the summary does not name the copy: $(cat out.log)"
[ "$(registration)" = "$registered_before" ] || fail "render --module changed the registration: $(registration)"
expect_run "unregister" 0 unregister
expect_run "render with the module unregistered" 0 render short.wav short-unregistered.wav --endpoint "$endpoint"
key_exists "HKCR\\CLSID\\$clsid" && fail "render registered the module"
expect_run "register again" 0 register

# ---- what is refused --------------------------------------------------------------------------------
expect_run "uninstall where nothing was installed" 1 uninstall --endpoint "$endpoint"
grep -q "not installed there" out.log || fail "uninstall without install: $(cat out.log)"
expect_run "an endpoint that does not exist" 1 install --endpoint '{7E1F0A11-0000-4000-8000-00000000AFFF}'
grep -q "no render endpoint" out.log || fail "unknown endpoint: $(cat out.log)"
expect_run "--endpoint and --default" 2 install --endpoint "$endpoint" --default
expect_run "--restart-audio without an audio service" 1 install --endpoint "$endpoint" --restart-audio
expect_run "uninstall after the refused restart" 0 uninstall --endpoint "$endpoint"

# ---- status lists every endpoint; --default and machine get use the same one -------------------
printf 'pcm.!default {\n  type null\n}\n' >asound.conf
export ALSA_CONFIG_PATH=$work/asound.conf
expect_run "status" 0 status
grep -q "^endpoint *$endpoint does not carry the effect" out.log || fail "status does not list $endpoint: $(cat out.log)"
wine_default=$(sed -n 's/^endpoint *\({[0-9A-Fa-f-]*}\) .*the default endpoint.*/\1/p' out.log)
[ -n "$wine_default" ] || fail "status names no default endpoint: $(cat out.log)"
sed 's/^/  | /' out.log
expect_run "install --default" 0 install --default
grep -q "^$wine_default: installed" out.log || fail "install --default did not choose the default endpoint $wine_default: $(cat out.log)"
expect_run "machine get" 0 machine get
grep -q "^SpeakerMode=1" out.log || fail "machine get does not read the endpoint install --default chose ($wine_default): $(cat out.log)"
expect_run "uninstall (no endpoint named)" 0 uninstall
grep -q "^$wine_default: uninstalled" out.log || fail "uninstall without --endpoint: $(cat out.log)"
"$wine_run" reg delete "$render\\$wine_default\\FxProperties" /f >/dev/null 2>&1

# ---- status judges the stored wisdom as the effect does --------------------------------------
wisdom_key='HKLM\SOFTWARE\Mirelund\TARVOKAPO'
expect_run "status with the registration's wisdom" 0 status
grep -q "^wisdom *stored and sealed" out.log || fail "status does not say the wisdom is stored: $(grep wisdom out.log)"
stored=$("$wine_run" reg query "$wisdom_key" /v ConvolverWisdom 2>/dev/null | tr -d '\r' |
         sed -n 's/^ *ConvolverWisdom *REG_BINARY *\([0-9A-Fa-f]*\)$/\1/p')
if [ -z "$stored" ]; then
  fail "no stored wisdom to edit after register"
else
  # One digit of the text near its end changed ('0' and '1' swapped): the checksum no longer holds.
  at=$(( ${#stored} - 10 ))
  byte=${stored:$at:2}
  [ "$byte" = 30 ] && byte=31 || byte=30
  "$wine_run" reg add "$wisdom_key" /v ConvolverWisdom /t REG_BINARY /d "${stored:0:$at}$byte${stored:$((at + 2))}" /f >/dev/null
  expect_run "status with edited wisdom" 0 status
  grep -q "^wisdom *the stored FFTW wisdom is ignored: its checksum does not match its text" out.log ||
    fail "status does not say the edited wisdom is ignored: $(grep wisdom out.log)"
  expect_run "register over edited wisdom" 0 register
  expect_run "status after register" 0 status
  grep -q "^wisdom *stored and sealed" out.log || fail "register did not store wisdom anew: $(grep wisdom out.log)"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install, status and uninstall did what they say on every layout; status judged the stored wisdom"
