#!/usr/bin/env bash
# The MSI (scripts/windows-package) installed and removed silently under Wine, with every entry
# it makes checked by reg query before, after install and after removal: the files under
# Program Files, the module's registration (the audio engine's list entry, the COM class, the
# type library), the folder on the machine's PATH, the product's uninstall entry, the Start-menu
# shortcut that starts the control panel; and removal
# takes the effect off an endpoint `tarvok install` put it on, and leaves presets and settings,
# unless a second removal is given REMOVESETTINGS=1.
#
#   installer_test.sh WINE_RUN BIN PACKAGE_SCRIPT
set -uo pipefail
wine_run=$1
bin=$2
package=$3
. "$(dirname "$0")/registry_checks.sh"

clsid='{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}'
libid='{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}'
apo_key="HKCR\\AudioEngine\\AudioProcessingObjects\\$clsid"
folder='C:\Program Files\Mirelund\TARVOKAPO'
# The Start menu of all users, or (where Wine's msiexec puts a per-machine product's shortcuts)
# the installing user's.
appdata=$("$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
shortcuts=('C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tarvok control panel.lnk'
           "$appdata"'\Microsoft\Windows\Start Menu\Programs\Tarvok control panel.lnk')
shortcut_exists() { folder_exists "${shortcuts[0]}" || folder_exists "${shortcuts[1]}"; }
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
uninstall_keys='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
settings='HKLM\SOFTWARE\Mirelund\TARVOKAPO\Settings'
endpoint='{7E1F0A11-0000-4000-8000-00000000B001}'
endpoint_key="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\$endpoint"
effect_value='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2'
other_effect='{62DC1A93-AE24-464C-A43E-452F824C4250}'

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-windows-installer.XXXXXX")
cd "$work" || exit 1
msi=$work/tarvok.msi
cleanup() {
  "$wine_run" msiexec /x "$msi" /qn >/dev/null 2>&1
  "$wine_run" reg delete "$endpoint_key" /f >/dev/null 2>&1
  "$wine_run" reg delete "$settings" /v InstallerTestMark /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# The machine's PATH (Windows spells the value PATH or Path: the query is case-blind).
machine_path() {
  "$wine_run" reg query "$environment" /v Path 2>/dev/null | tr -d '\r' | sed -n -E 's/^ +Path +REG_[A-Z_]+ +//ip'
}
product_entry() {  # the uninstall entry whose DisplayName is the product's, or nothing
  query "$uninstall_keys" | grep -F '{' | while read -r key; do
    if query "$key" | grep -q "DisplayName    REG_SZ    Tarvok loudspeaker correction"; then echo "$key"; fi
  done
}
folder_exists() { "$wine_run" cmd /c if exist "$1" echo yes 2>/dev/null | tr -d '\r' | grep -q yes; }
installed_file() { "$wine_run" cmd /c if exist "$folder\\$1" echo yes 2>/dev/null | tr -d '\r' | grep -q yes; }

"$package" "$bin" "$msi" || { echo "FAILED: scripts/windows-package did not build the installer"; exit 1; }

# ---- before: nothing of the product ------------------------------------------------------------
# The build's own registration (from other tests) is not the installer's: remove it first.
"$wine_run" regsvr32 /s /u "$("$wine_run" winepath -w "$bin/TARVOKQXAPO.dll" | tr -d '\r')" >/dev/null 2>&1
for key in "$apo_key" "HKCR\\CLSID\\$clsid" "HKCR\\TypeLib\\$libid"; do
  key_exists "$key" && fail "before install: $key exists"
done
path_before=$(machine_path)
grep -qiF "$folder" <<<"$path_before" && fail "before install: PATH already holds $folder"
[ -z "$(product_entry)" ] || fail "before install: the product is already installed"
"$wine_run" reg add "$settings" /v InstallerTestMark /t REG_DWORD /d 5 /f >/dev/null

# ---- install -------------------------------------------------------------------------------------
"$wine_run" msiexec /i "$msi" /qn >install.log 2>&1 || { fail "msiexec /i exited $?"; sed 's/^/  | /' install.log; }
for file in TARVOKQXAPO.dll tarvok.exe; do installed_file "$file" || fail "after install: $folder\\$file is missing"; done
expect_value "after install" "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)' "REG_SZ $folder\\TARVOKQXAPO.dll"
expect_value "after install" "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel "REG_SZ Both"
expect_value "after install" "$apo_key" FriendlyName "REG_SZ CTARVOKQXAPOGFX"
expect_value "after install" "HKCR\\TypeLib\\$libid\\1.0\\0\\win64" '(Default)' "REG_SZ $folder\\TARVOKQXAPO.dll"
[ "$(machine_path)" = "$path_before;$folder" ] || fail "after install: PATH is '$(machine_path)', expected '$path_before;$folder'"
[ -n "$(product_entry)" ] || fail "after install: no uninstall entry for the product"
shortcut_exists || fail "after install: no Start-menu shortcut \"Tarvok control panel\""

# The installed tool works, and installs the effect on an endpoint that had another one.
"$wine_run" reg add "$endpoint_key" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null
"$wine_run" reg add "$endpoint_key\\FxProperties" /v "$effect_value" /t REG_SZ /d "$other_effect" /f >/dev/null
"$wine_run" "$folder\\tarvok.exe" install --endpoint "$endpoint" >tool.log 2>&1 || { fail "installed tarvok install exited $?"; sed 's/^/  | /' tool.log; }
"$wine_run" "$folder\\tarvok.exe" status >tool.log 2>&1
grep -qF "module     $folder\\TARVOKQXAPO.dll" tool.log || fail "installed tarvok status: $(head -1 tool.log)"
expect_value "after tarvok install" "$endpoint_key\\FxProperties" "$effect_value" "REG_SZ $clsid"

# ---- removal ------------------------------------------------------------------------------------------
"$wine_run" msiexec /x "$msi" /qn >remove.log 2>&1 || { fail "msiexec /x exited $?"; sed 's/^/  | /' remove.log; }
for file in TARVOKQXAPO.dll tarvok.exe; do installed_file "$file" && fail "after removal: $folder\\$file is still there"; done
for key in "$apo_key" "HKCR\\CLSID\\$clsid" "HKCR\\TypeLib\\$libid"; do
  key_exists "$key" && fail "after removal: $key is still there"
done
[ "$(machine_path)" = "$path_before" ] || fail "after removal: PATH is '$(machine_path)', expected '$path_before'"
[ -z "$(product_entry)" ] || fail "after removal: the product's uninstall entry is still there"
shortcut_exists && fail "after removal: the Start-menu shortcut is still there"
expect_value "after removal: the endpoint's effect put back" "$endpoint_key\\FxProperties" "$effect_value" "REG_SZ $other_effect"
expect_value "after removal: settings stay" "$settings" InstallerTestMark "REG_DWORD 0x5"
folder_exists 'C:\Program Files\Mirelund' && fail "after removal: C:\Program Files\Mirelund is still there"

# ---- a removal asked to take the settings too --------------------------------------------------
"$wine_run" msiexec /i "$msi" /qn >install.log 2>&1 || { fail "second msiexec /i exited $?"; sed 's/^/  | /' install.log; }
"$wine_run" msiexec /x "$msi" /qn REMOVESETTINGS=1 >remove.log 2>&1 ||
  { fail "msiexec /x REMOVESETTINGS=1 exited $?"; sed 's/^/  | /' remove.log; }
key_exists 'HKLM\SOFTWARE\Mirelund\TARVOKAPO' && fail "after removal with REMOVESETTINGS=1: the product's key is still there"
[ -z "$(product_entry)" ] || fail "after the second removal: the product's uninstall entry is still there"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installer installed and removed every entry"
