#!/usr/bin/env bash
# Every installed systemd user unit passes `systemd-analyze --user verify` without a word. The
# check needs a runtime folder of its own (it fails without XDG_RUNTIME_DIR) and looks for the
# programs a unit names on this machine, so each unit is checked as a copy whose absolute program
# paths point into the staging folder.
# units.sh STAGE_DIR PREFIX; exit 77 (skipped) when no unit is installed.
set -euo pipefail
stage=$1 root=$1$2
shopt -s nullglob
units=("$root"/lib/systemd/user/*)
if ((${#units[@]} == 0)); then
    echo "no systemd user units installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
mkdir "$work/units"
for unit in "${units[@]}"; do
    sed -E "s#^(Exec[A-Za-z]*=[-@:+!]*)/#\1$stage/#" "$unit" >"$work/units/${unit##*/}"
done
output=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$work"/units/* 2>&1) || {
    printf '%s\n' "$output" >&2
    exit 1
}
if [[ -n $output ]]; then
    printf 'systemd-analyze says:\n%s\n' "$output" >&2
    exit 1
fi
