#!/usr/bin/env bash
# Every installed systemd user unit passes `systemd-analyze --user verify` without a word, and
# systemd's own autostart generator (a session started by systemd may run autostart entries
# through it) makes no unit of velorin-idle's autostart entry, which would run beside its unit. The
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

generator=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
if [[ -x $generator ]]; then
    mkdir -p "$work/config/autostart" "$work/generated"
    cp "$root/share/velorin/autostart/velorin-idle.desktop" "$work/config/autostart/"
    # It passes over an entry whose program is not on the PATH.
    PATH=$root/bin:$PATH HOME=$work XDG_CONFIG_HOME=$work/home XDG_CONFIG_DIRS=$work/config \
        "$generator" "$work/generated" "$work/generated" "$work/generated"
    generated=$(find "$work/generated" -name '*velorin*')
    if [[ -n $generated ]]; then
        printf 'the autostart generator made a unit of velorin-idle.desktop:\n%s\n' "$generated" >&2
        exit 1
    fi
fi
