#!/usr/bin/env bash
# Makes the pictures of the saver's looks in docs/ (waiting, playing, paused, stopped, gone) from
# the programs in the given bin directory, on a small private Xvfb. The script plays the player
# itself with velorin-link, as docs/PROTOCOL.md shows: it answers the saver's echo until it
# means the player to look gone. Takes about half a minute, most of it the watchdog's ticks.
#
#     docs/make-looks.sh build/release/bin [OUT_DIR]
set -euo pipefail
bin=$(cd "${1:?usage: docs/make-looks.sh BIN_DIR [OUT_DIR]}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${2:-$top/docs}" && pwd)
source "$top/scripts/xvfb.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velorin-looks.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_xvfb || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
    echo "make-looks: $*" >&2
    exit 1
}

export VELORIN_DEVICE_DIR=$scratch/devices
export XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
start_xvfb 480x270x24

send() { "$bin/velorin-link" send cdjr "$1"; }

# What the saver asks for, one message a line; echo requests are answered while $scratch/answer
# exists, and counted in $scratch/echoes.
mkfifo "$scratch/asked"
"$bin/velorin-link" listen cdj >"$scratch/asked" &
pids+=($!)
touch "$scratch/answer"
while read -r line; do
    case $line in
    'echo[cdjon]'*)
        echo >>"$scratch/echoes"
        [[ -e $scratch/answer ]] && send 'echo[cdjon]'
        ;;
    esac
done <"$scratch/asked" &
pids+=($!)
for _ in $(seq 50); do
    [[ -e $VELORIN_DEVICE_DIR/cdj ]] && break
    sleep 0.1
done

convert -size 400x400 gradient:'#d9822b-#3b1f5c' "$scratch/cover.png"

# The saver last: it asks for the notifications once, at its start.
"$bin/velorin" /S &
pids+=($!)

shot() {
    sleep "${2:-0.6}"
    import -window root -strip "$out/look-$1.png"
    echo "make-looks: $out/look-$1.png"
}

for _ in $(seq 100); do
    [[ -s $scratch/echoes ]] && break
    sleep 0.1
done
[[ -s $scratch/echoes ]] || die "the saver did not start"
shot waiting 1.5

send "playing[\"Night Drive\",\"The Lanterns\",\"Harbour Lights\",\"4:12\",\"$scratch/cover.png\",\"\",\"1\"]"
send 'time[1:37]'
send 'playlist_item["2","Night Drive","The Lanterns","Last Tram Home","3:48","","","1"]'
shot playing 1

send 'state[paused]'
# The blink starts with the time shown for half a second: the picture is of the other half.
shot paused 0.75

send 'state[stopped]'
shot stopped

send 'state[playing]'
send 'time[1:38]'
# The player stops answering: the second echo request after that is the one that finds it gone.
rm "$scratch/answer"
seen=$(wc -l <"$scratch/echoes")
for _ in $(seq 250); do
    (($(wc -l <"$scratch/echoes") >= seen + 2)) && break
    sleep 0.1
done
(($(wc -l <"$scratch/echoes") >= seen + 2)) || die "the saver did not find the player gone"
shot gone
