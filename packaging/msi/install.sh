#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a Windows Installer package of delay as an administrator deploys
# it, silently, in a fresh Wine prefix: first into a folder of its choice
# (INSTALLDIR), checking the installed delay.exe against the program's own, the
# system PATH (the install folder once, every other entry as it was), the
# entry in Apps and Features and a batch file started afresh that runs delay
# through PATH, then uninstalls it; then into Program Files over a package
# of a lower version, made here with the same script, which it upgrades in
# place; has the lower one refused over it; and uninstalls it, leaving PATH
# as it was. Wine's msiexec leaves an empty entry where it takes one out of
# PATH: such entries are counted and said, never compared.
# Usage: install.sh WINESERVER WINE EXE MSI VERSION PROGRAM_FILES MSI_SCRIPT CMAKE_OPTION...
#   EXE: the program's own delay.exe; PROGRAM_FILES: the folder of C: it installs
#   into; MSI_SCRIPT with the CMAKE_OPTIONs packs a package
set -euo pipefail
source "$(dirname "$0")/../../tools/lib/checks.sh"
# shellcheck source=../../tools/lib/wine.sh
source "$(dirname "$0")/../../tools/lib/wine.sh"
wineserver=$1 wine=$2 exe=$3 msi=$4 version=$5 program_files=$6 msi_script=$7
shift 7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What wine_run says of the last run.
status=0 elapsed=0
cd "$work"
export WINEPREFIX=$work/prefix
# The prefix's server, and what it started, go before the prefix does.
trap '"$wineserver" --kill 2>/dev/null; "$wineserver" --wait 2>/dev/null; cd /; rm -rf "$work"' EXIT
lower_version=0.9.0
"$@" -DOUTPUT="$work/lower.msi" -DVERSION=$lower_version -P "$msi_script" >/dev/null

# run COMMAND...: runs it under Wine (wine_run), its output also in text
# without the CR that ends each line.
run() {
    wine_run status elapsed "$work" "$wine" "$@"
    tr -d '\r' <"$work/out" >"$work/text"
}
# The system PATH as the registry holds it.
system_path() {
    run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p' "$work/text"
}
# Its entries, one a line, but for the empty ones and the install folder.
other_entries() { tr ';' '\n' <<<"$1" | grep -vxF -e '' -e "$folder" || true; }
count_entries() { tr ';' '\n' <<<"$1" | grep -cxF -e "$2" || true; }
# The entries of Apps and Features named delay: "NAME VERSION PUBLISHER", one a line.
installed_entries() {
    run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
    awk '/^HKEY/ { if (name == "delay") print name, version, publisher; name = version = publisher = "" }
         $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
         $1 == "Publisher" { publisher = substr($0, index($0, "REG_SZ") + 6); sub(/^ +/, "", publisher) }
         END { if (name == "delay") print name, version, publisher }' "$work/text"
}
# How many empty entries Wine's msiexec left in PATH.
empty_entries() { tr ';' '\n' <<<"$1" | grep -cx '' || true; }

run wineboot --init
((status == 0)) || fail "wineboot --init: status $status: $(cat "$work/err")"
# Where it goes: into Program Files, or the folder INSTALLDIR names.
default_folder="C:\\$program_files\\delay\\"
default_installed=$WINEPREFIX/drive_c/$program_files/delay
# shellcheck disable=SC1003 # a backslash at its end, not an escaped quote
chosen_folder='C:\Tools\delay\'
chosen_installed=$WINEPREFIX/drive_c/Tools/delay
before=$(system_path)
echo "PATH before: $before"
windows_msi=$(wine_windows_path "$wine" "$msi")
windows_lower=$(wine_windows_path "$wine" "$work/lower.msi")

# checks_installed WHEN: PATH holds the folder once and the rest as before,
# Apps and Features delay of this version alone, and the folder the program's own
# delay.exe.
checks_installed() {
    local path entries
    path=$(system_path)
    echo "PATH $1: $path"
    (($(count_entries "$path" "$folder") == 1)) || fail "$1: PATH holds $folder $(count_entries "$path" "$folder") times, not once"
    [[ $(other_entries "$path") == "$(other_entries "$before")" ]] || fail "$1: PATH's other entries changed"
    echo "  empty entries, which Wine's msiexec leaves where it takes one out: $(empty_entries "$path")"
    entries=$(installed_entries)
    echo "  Apps and Features: $entries"
    [[ $entries == "delay $version The delay developers" ]] ||
        fail "$1: Apps and Features holds [$entries], not delay $version by The delay developers alone"
    cmp "$installed/delay.exe" "$exe" || fail "$1: the installed delay.exe is not the program's own"
}
# checks_uninstalled WHEN: PATH without the folder, the rest as before, and
# neither the folder nor the entry left.
checks_uninstalled() {
    local path
    path=$(system_path)
    echo "PATH $1: $path"
    (($(count_entries "$path" "$folder") == 0)) || fail "$1: PATH still holds $folder"
    [[ $(other_entries "$path") == "$(other_entries "$before")" ]] || fail "$1: PATH's other entries are not as before"
    echo "  empty entries, which Wine's msiexec leaves where it takes one out: $(empty_entries "$path")"
    [[ ! -e $installed ]] || fail "$1: $installed is still there"
    [[ -z $(installed_entries) ]] || fail "$1: Apps and Features still names delay"
}

folder=$chosen_folder installed=$chosen_installed
run msiexec /i "$windows_msi" /qn INSTALLDIR="$chosen_folder"
((status == 0)) || fail "msiexec /i $msi INSTALLDIR=$chosen_folder: status $status"
checks_installed "after the install into $chosen_folder"
# A batch file, started afresh, finds delay through PATH. (Before any
# uninstall: Wine's cmd stops searching PATH at two empty entries in a row,
# which Wine's msiexec leaves.)
printf '@echo off\r\ndelay 2\r\necho waited: %%errorlevel%%\r\n' >"$work/uses_path.bat"
run cmd /c "$(wine_windows_path "$wine" "$work/uses_path.bat")"
echo "  a batch file running delay 2 through PATH: $(cat "$work/text"), status $status, after $elapsed ms"
[[ $status == 0 && $(cat "$work/text") == 'waited: 0' ]] || fail "uses_path.bat: status $status, [$(cat "$work/text" "$work/err")]"
((elapsed >= 2000)) || fail "uses_path.bat returned after $elapsed ms, before delay 2 could have waited"
# Told the folder again: Windows keeps it with the installed product, but
# Wine's msiexec takes the default one on uninstall.
run msiexec /x "$windows_msi" /qn INSTALLDIR="$chosen_folder"
((status == 0)) || fail "msiexec /x: status $status"
checks_uninstalled "after uninstalling"

folder=$default_folder installed=$default_installed
run msiexec /i "$windows_lower" /qn
((status == 0)) || fail "msiexec /i of $lower_version: status $status"
run msiexec /i "$windows_msi" /qn
((status == 0)) || fail "msiexec /i $msi over $lower_version: status $status"
checks_installed "after the upgrade from $lower_version"
# Refused with the package's message (LaunchCondition), which Wine's
# msiexec, quiet, does not log: the status says it, 1603 to Windows.
run msiexec /i "$windows_lower" /qn
echo "msiexec /i of $lower_version over $version: status $status"
((status != 0)) || fail "$lower_version was installed over $version"
[[ $(installed_entries) == "delay $version The delay developers" ]] || fail "the refused downgrade changed Apps and Features"
run msiexec /x "$windows_msi" /qn
((status == 0)) || fail "msiexec /x: status $status"
checks_uninstalled "after uninstalling the upgrade"

((failures == 0)) && echo "installed, uninstalled, upgraded, refused a downgrade of and uninstalled $msi"
