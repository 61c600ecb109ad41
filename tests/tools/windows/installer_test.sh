#!/usr/bin/env bash
# The MSI (scripts/windows-package) installed and removed silently under Wine, with every entry
# it makes checked by reg query before, after install and after removal: the files under
# Program Files, the module's registration (the audio engine's list entry, the COM class, the
# type library), the folder on the machine's PATH, the product's uninstall entry, the Start-menu
# shortcut that starts the control panel; and removal
# takes the effect off an endpoint `tarvok install` put it on, and leaves presets and settings,
# unless a second removal is given REMOVESETTINGS=1. An upgrade to a later version keeps the
# registration and the PATH entry, and the endpoint's install (as far as Wine's msiexec can show:
# see below); the removal after it leaves HKLM and HKCR as a full `reg export` showed them before
# the first install, but for the product's settings and Windows Installer's own records.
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
later_msi=$work/tarvok-1.1.msi
latest_msi=$work/tarvok-1.2.msi
cleanup() {
  "$wine_run" msiexec /x "$latest_msi" /qn >/dev/null 2>&1
  "$wine_run" msiexec /x "$later_msi" /qn >/dev/null 2>&1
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

"$package" "$bin" "$msi" 1.0.0 || { echo "FAILED: scripts/windows-package did not build the installer"; exit 1; }
"$package" "$bin" "$later_msi" 1.1.0 || { echo "FAILED: scripts/windows-package did not build the 1.1.0 installer"; exit 1; }
"$package" "$bin" "$latest_msi" 1.2.0 || { echo "FAILED: scripts/windows-package did not build the 1.2.0 installer"; exit 1; }

# What removal need not restore: the product's settings (kept on purpose), Windows Installer's own
# records of what it installed and the components' reference counts it keeps.
not_restored=('[hkey_local_machine\software\mirelund\tarvokapo'
              '[hkey_local_machine\software\microsoft\windows\currentversion\installer'
              '[hkey_local_machine\software\classes\installer' '[hkey_classes_root\installer')

# ---- before: nothing of the product ------------------------------------------------------------
# The build's own registration (from other tests) is not the installer's: remove it first.
"$wine_run" regsvr32 /s /u "$("$wine_run" winepath -w "$bin/TARVOKQXAPO.dll" | tr -d '\r')" >/dev/null 2>&1
"$wine_run" reg delete 'HKCR\AppID\{4B6E144D-085B-4222-8BE2-17A94711FBFF}' /f >/dev/null 2>&1
"$wine_run" reg delete 'HKCR\AppID\TARVOKQXAPO.DLL' /f >/dev/null 2>&1
for key in "$apo_key" "HKCR\\CLSID\\$clsid" "HKCR\\TypeLib\\$libid"; do
  key_exists "$key" && fail "before install: $key exists"
done
path_before=$(machine_path)
grep -qiF "$folder" <<<"$path_before" && fail "before install: PATH already holds $folder"
[ -z "$(product_entry)" ] || fail "before install: the product is already installed"
"$wine_run" reg add "$settings" /v InstallerTestMark /t REG_DWORD /d 5 /f >/dev/null
"$wine_run" reg add "$endpoint_key" /v DeviceState /t REG_DWORD /d 1 /f >/dev/null
"$wine_run" reg add "$endpoint_key\\FxProperties" /v "$effect_value" /t REG_SZ /d "$other_effect" /f >/dev/null
# Wine's device enumerator brings its own endpoints' DeviceState up to date when a process first
# uses it (the installed tool does): once here, so that the exports see only what the product did.
"$wine_run" "$bin/render_check.exe" endpoints >/dev/null 2>&1
export_machine before "${not_restored[@]}"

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
"$wine_run" "$folder\\tarvok.exe" install --endpoint "$endpoint" >tool.log 2>&1 || { fail "installed tarvok install exited $?"; sed 's/^/  | /' tool.log; }
"$wine_run" "$folder\\tarvok.exe" status >tool.log 2>&1
grep -qF "module     $folder\\TARVOKQXAPO.dll" tool.log || fail "installed tarvok status: $(head -1 tool.log)"
expect_value "after tarvok install" "$endpoint_key\\FxProperties" "$effect_value" "REG_SZ $clsid"

# ---- an upgrade keeps the install ------------------------------------------------------------------
upgraded() {  # what version: the registration, PATH, one uninstall entry of that version, the files
  expect_value "$1" "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)' "REG_SZ $folder\\TARVOKQXAPO.dll"
  expect_value "$1" "$apo_key" FriendlyName "REG_SZ CTARVOKQXAPOGFX"
  [ "$(machine_path)" = "$path_before;$folder" ] || fail "$1: PATH is '$(machine_path)', expected '$path_before;$folder'"
  local entries
  entries=$(product_entry)
  [ -n "$entries" ] && [ "$(wc -l <<<"$entries")" -eq 1 ] || fail "$1: the product's uninstall entries: '$entries'"
  query "$entries" | grep -q "DisplayVersion    REG_SZ    $2" || fail "$1: the uninstall entry is not $2's"
  for file in TARVOKQXAPO.dll tarvok.exe; do installed_file "$file" || fail "$1: $folder\\$file is missing"; done
}
# Windows Installer removes the older product with UPGRADINGPRODUCTCODE set, and the removal
# steps do not run then. Wine's msiexec removes it without that property (as a plain REMOVE=ALL),
# so its removal steps do run: the endpoint loses the effect, and the newer product's install step
# registers the module and adds the PATH entry again. Both are checked: Wine's real upgrade for
# the registration, PATH and entries, and the older product's removal as Windows makes it, with
# the property, for the endpoint too.
"$wine_run" msiexec /i "$later_msi" /qn >upgrade.log 2>&1 || { fail "msiexec /i of 1.1.0 exited $?"; sed 's/^/  | /' upgrade.log; }
upgraded "after Wine's upgrade to 1.1.0" 1.1.0
"$wine_run" "$folder\\tarvok.exe" install --endpoint "$endpoint" >tool.log 2>&1 || { fail "tarvok install after the upgrade exited $?"; sed 's/^/  | /' tool.log; }
"$wine_run" msiexec /x "$later_msi" /qn UPGRADINGPRODUCTCODE='{0E8A4C21-6B7D-4F3A-9C15-2D4B8E6F1AFF}' >upgrade.log 2>&1 ||
  { fail "msiexec /x UPGRADINGPRODUCTCODE=... exited $?"; sed 's/^/  | /' upgrade.log; }
expect_value "after an upgrade's removal: the endpoint keeps the effect" "$endpoint_key\\FxProperties" "$effect_value" "REG_SZ $clsid"
expect_value "after an upgrade's removal: the module stays registered" "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)' "REG_SZ $folder\\TARVOKQXAPO.dll"
grep -qiF "$folder" <<<"$(machine_path)" || fail "after an upgrade's removal: PATH lost $folder"
"$wine_run" msiexec /i "$latest_msi" /qn >upgrade.log 2>&1 || { fail "msiexec /i of 1.2.0 exited $?"; sed 's/^/  | /' upgrade.log; }
upgraded "after the upgrade to 1.2.0" 1.2.0
expect_value "after the upgrade to 1.2.0: the endpoint keeps the effect" "$endpoint_key\\FxProperties" "$effect_value" "REG_SZ $clsid"
"$wine_run" "$folder\\tarvok.exe" status >tool.log 2>&1
grep -q "^endpoint *$endpoint carries the effect" tool.log || fail "after the upgrade, status: $(cat tool.log)"

# ---- removal ------------------------------------------------------------------------------------------
"$wine_run" msiexec /x "$latest_msi" /qn >remove.log 2>&1 || { fail "msiexec /x exited $?"; sed 's/^/  | /' remove.log; }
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
export_machine after "${not_restored[@]}"
same_machine "after removal, against before the install" before after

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
