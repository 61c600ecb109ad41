#!/usr/bin/env bash
# The module registered the way an installer does it, with regsvr32 under Wine, and its entries
# read back with reg: registering writes the audio engine's list entry (replacing a stale one),
# the COM class, the AppID and the type library; unregistering removes all but the AppID.
#
#   windows_registration_test.sh WINE_RUN MODULE
#
# WINE_RUN runs a Windows program in the test prefix; MODULE is the built TARVOKQXAPO.dll.
set -uo pipefail
wine_run=$1
module=$2

clsid='{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}'
appid='{4B6E144D-085B-4222-8BE2-17A94711FBFF}'
libid='{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}'
apo_key="HKCR\\AudioEngine\\AudioProcessingObjects\\$clsid"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# `reg query` of one key, without carriage returns; empty when the key does not exist.
query() { "$wine_run" reg query "$1" 2>/dev/null | tr -d '\r'; }

# The line of value NAME ("(Default)" for the default value) in a query's output.
value_line() { grep -F -- "    $2    REG_" <<<"$1" | sed -E 's/^ +//; s/ {2,}/ /g'; }

expect_value() {  # key name type data
  local listing line
  listing=$(query "$1")
  line=$(value_line "$listing" "$2")
  [ "$line" = "$2 $3 $4" ] || fail "$1: value $2 is '${line:-missing}', expected '$2 $3 $4'"
}

# reg answers a query of a missing key with exit code 1.
key_exists() { "$wine_run" reg query "$1" >/dev/null 2>&1; }
expect_key() { key_exists "$1" || fail "$1 is missing"; }
expect_no_key() { ! key_exists "$1" || fail "$1 is still there"; }

windows_path=$("$wine_run" winepath -w "$module" 2>/dev/null | tr -d '\r')
[ -n "$windows_path" ] || { echo "FAILED: no Windows path for $module"; exit 1; }

# A stale value from an older registration, which registering must not keep.
"$wine_run" reg add "$apo_key" /v StaleValue /t REG_DWORD /d 7 /f >/dev/null 2>&1 || fail "could not write the stale value"

# Without /s regsvr32 says what went wrong (the HRESULT) on its standard output.
"$wine_run" regsvr32 "$windows_path" || fail "regsvr32 exited with $?"

listing=$(query "$apo_key")
values=$(grep -cE '^ +[^ ].* +REG_' <<<"$listing")
[ "$values" -eq 12 ] || fail "$apo_key holds $values values, expected the 12 of the registration:"$'\n'"$listing"
expect_value "$apo_key" FriendlyName REG_SZ CTARVOKQXAPOGFX
expect_value "$apo_key" Copyright REG_SZ "Copyright (c) Mirelund. All rights reserved."
for name in MajorVersion MinInputConnections MaxInputConnections MinOutputConnections MaxOutputConnections \
            NumAPOInterfaces; do
  expect_value "$apo_key" "$name" REG_DWORD 0x1
done
expect_value "$apo_key" MinorVersion REG_DWORD 0x0
expect_value "$apo_key" Flags REG_DWORD 0xf
expect_value "$apo_key" MaxInstances REG_DWORD 0xffffffff
expect_value "$apo_key" APOInterface0 REG_SZ '{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}'

expect_value "HKCR\\CLSID\\$clsid" '(Default)' REG_SZ "TARVOKQXAPOGFX Class"
expect_value "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)' REG_SZ "$windows_path"
expect_value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel REG_SZ Both
expect_value "HKCR\\AppID\\$appid" '(Default)' REG_SZ TARVOKQXAPO
expect_value "HKCR\\AppID\\TARVOKQXAPO.DLL" AppID REG_SZ "$appid"
expect_value "HKCR\\TypeLib\\$libid\\1.0" '(Default)' REG_SZ TARVOKQXAPODlllib
expect_value "HKCR\\TypeLib\\$libid\\1.0\\0\\win64" '(Default)' REG_SZ "$windows_path"

"$wine_run" regsvr32 /u "$windows_path" || fail "regsvr32 /u exited with $?"

expect_no_key "$apo_key"
expect_no_key "HKCR\\CLSID\\$clsid"
expect_no_key "HKCR\\TypeLib\\$libid"
expect_key "HKCR\\CLSID"
expect_value "HKCR\\AppID\\$appid" '(Default)' REG_SZ TARVOKQXAPO
expect_value "HKCR\\AppID\\TARVOKQXAPO.DLL" AppID REG_SZ "$appid"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "registration and unregistration under Wine: all checks passed"
