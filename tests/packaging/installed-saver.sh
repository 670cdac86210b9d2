#!/usr/bin/env bash
# The installed saver, on a private Xvfb with the installed reference player, shows a JPEG cover:
# nothing of the build tree is on its way, so the picture helper can only come from libexec.
# installed-saver.sh STAGE_DIR PREFIX SOURCE_DIR
set -euo pipefail
root=$1$2
# shellcheck source=../../scripts/xvfb.sh
source "$3/scripts/xvfb.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "installed saver: $*" >&2
    [[ -s $work/saver.err ]] && sed 's/^/  saver: /' "$work/saver.err" >&2
    exit 1
}

[[ ! -e $root/bin/velorin-picture ]] || fail "velorin-picture is beside the installed saver"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
colour='#1E90FF'
convert -size 240x240 "xc:$colour" -quality 95 "$work/cover.jpg"
cat >"$work/playlist.json" <<'JSON'
{ "items": [ { "kind": "track", "title": "Cover check", "artist": "Velorin",
               "length": "9:00", "picture": "cover.jpg" } ] }
JSON

start_xvfb 1024x768x24
"$root/bin/velorin-player" --playlist "$work/playlist.json" --exit-when-detached \
    >/dev/null 2>"$work/player.err" &
pids+=($!)
"$root/bin/velorin" /S 2>"$work/saver.err" &
saver=$!
pids+=("$saver")

# The share of the screen in the cover's colour: 0 until the cover shows.
share=0
for ((i = 0; i < 40; ++i)); do
    kill -0 "$saver" 2>/dev/null || fail "the saver ended"
    if import -window root "$work/screen.png" 2>/dev/null; then
        share=$(convert "$work/screen.png" -fuzz 6% -fill black +opaque "$colour" \
            -fill white -opaque "$colour" -colorspace Gray -format '%[fx:mean]' info:)
        awk -v s="$share" 'BEGIN { exit !(s > 0.01) }' && break
    fi
    sleep 0.5
done
awk -v s="$share" 'BEGIN { exit !(s > 0.01) }' || fail "no cover on screen (share $share)"
grep -q 'picture helper' "$work/saver.err" && fail "the saver did not find its helper"

kill -TERM "$saver"
# Unloaded, then ended by the signal itself (128 + 15), as a host's log should say.
status=0
wait "$saver" || status=$?
((status == 143)) || fail "the saver exited with status $status on SIGTERM"
