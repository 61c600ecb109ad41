#!/usr/bin/env bash
# What the release build ships: tarvok.exe carries its version resource and application manifest,
# TARVOKQXAPO.dll its version resource, and both come without debug information, which lies
# beside them as NAME.debug, linked from the binary; tarvok.exe's help speaks of this computer's
# registry, not of machine files.
#
#   binaries_test.sh WINE_RUN BIN VERSION OBJDUMP
set -uo pipefail
wine_run=$1
bin=$2
version=$3
objdump=$4
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { "$wine_run" "$bin/render_check.exe" "$@" | tr -d '\r'; }

for binary in tarvok.exe TARVOKQXAPO.dll; do
  found=$(check version "$bin/$binary")
  echo "$binary: $(echo "$found" | tr '\n' ';')"
  grep -qx "file version $version.0" <<<"$found" || fail "$binary: file version is not $version.0"
  grep -qx "ProductName: Tarvok" <<<"$found" || fail "$binary: product name is not Tarvok"
  grep -qx "OriginalFilename: $binary" <<<"$found" || fail "$binary: original file name is not $binary"
  sections=$("$objdump" -h "$bin/$binary")
  grep -q ' \.debug_info ' <<<"$sections" && fail "$binary still carries its debug information"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$binary does not name its debug file"
  [ -f "$bin/$binary.debug" ] || fail "$binary.debug is missing"
  "$objdump" -h "$bin/$binary.debug" 2>/dev/null | grep -q ' \.debug_info ' || fail "$binary.debug holds no debug information"
done

manifest=$(check manifest "$bin/tarvok.exe")
for part in 'name="Mirelund.Tarvok.tarvok" version="'"$version"'.0"' 'level="asInvoker"' \
            'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
  grep -qF "$part" <<<"$manifest" || fail "tarvok.exe's manifest lacks $part"
done
# The manifest does not stop the program from running: it starts and says its version.
"$wine_run" "$bin/tarvok.exe" --version | tr -d '\r' | grep -qx "tarvok $version" || fail "tarvok.exe --version"

# Help words that fit Windows: the machine is this computer's registry, not a machine file.
for command in "machine set" "machine get" "preset install" "register" "unregister" "render"; do
  # shellcheck disable=SC2086
  help=$("$wine_run" "$bin/tarvok.exe" $command --help | tr -d '\r')
  grep -qi "machine file\|machine registry file" <<<"$help" && fail "tarvok $command --help speaks of a machine file"
  grep -q "this computer's registry" <<<"$help" || fail "tarvok $command --help does not say this computer's registry"
done

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "tarvok.exe and TARVOKQXAPO.dll carry their version, the manifest, and no debug information"
