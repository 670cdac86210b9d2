#!/usr/bin/env bash
# Installs velorin-mpris and its user unit into a temporary prefix and has systemd check the
# installed unit: it must pass without a word.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component mpris >/dev/null
unit="$work/prefix/lib/systemd/user/velorin-mpris.service"
[[ -f "$unit" ]] || unit=$(find "$work/prefix" -name velorin-mpris.service -print -quit)
[[ -n "$unit" ]] || { echo "the unit was not installed" >&2; exit 1; }
grep -qx "ExecStart=$work/prefix/bin/velorin-mpris" "$unit" || { echo "ExecStart does not name the installed program:" >&2; grep ExecStart "$unit" >&2; exit 1; }
mkdir -m 0700 "$work/runtime"
output=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$unit" 2>&1) || true
if [[ -n "$output" ]]; then
    echo "systemd-analyze --user verify said:" >&2
    echo "$output" >&2
    exit 1
fi
