#!/usr/bin/env bash
# The installed tree: programs on the PATH with a man page each, the helper out of it, the desktop
# entry valid, the adapters runnable, the documents under the package's name.
# layout.sh STAGE_DIR PREFIX
set -euo pipefail
root=$1$2
fail() { echo "layout: $*" >&2; exit 1; }

for program in "$root"/bin/*; do
    name=${program##*/}
    [[ -f $root/share/man/man1/$name.1.gz ]] || fail "no man page for $name"
    version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) \
        || fail "$name --version failed"
    [[ $version == "$name "[0-9]* ]] || fail "$name --version says \"$version\""
done
[[ -x $root/bin/velorin ]] || fail "velorin is not in bin/"
[[ ! -e $root/bin/velorin-picture ]] || fail "the internal helper velorin-picture is in bin/"
[[ -x $root/libexec/velorin/velorin-picture ]] || fail "velorin-picture is not in libexec/velorin/"
[[ ! -e $root/bin/velorin-music ]] || fail "the internal helper velorin-music is in bin/"
[[ -x $root/libexec/velorin/velorin-music ]] || fail "velorin-music is not in libexec/velorin/"
for page in "$root"/share/man/man*/*.gz; do
    # groff's complaints about a page come out on standard error.
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) \
        || fail "groff failed on ${page##*/}"
    [[ -z $warnings ]] || fail "${page##*/}: $warnings"
done

desktop-file-validate "$root/share/applications/velorin-options.desktop"
grep -qx 'Exec=velorin /C' "$root/share/applications/velorin-options.desktop" \
    || fail "the desktop entry does not open velorin /C"

# velorin-idle's autostart entry, skipped under systemd both GNOME's way and by systemd's own
# autostart generator; the theme of MATE and Xfce with the link in xscreensaver's hack folder.
autostart=$root/share/velorin/autostart/velorin-idle.desktop
desktop-file-validate "$autostart"
for key in X-GNOME-HiddenUnderSystemd X-systemd-skip; do
    grep -qx "$key=true" "$autostart" \
        || fail "the autostart entry lacks $key and would run beside velorin-idle.service"
done
theme=$root/share/applications/screensavers/velorin.desktop
desktop-file-validate "$theme"
hack=$root/libexec/xscreensaver/velorin
# The link is relative, so that it resolves inside the staging folder as on the system.
[[ -L $hack && -e $hack && $(readlink -f "$hack") == "$(readlink -f "$root/bin/velorin")" ]] \
    || fail "libexec/xscreensaver/velorin is no link that resolves to velorin"
grep -qx "Exec=$2/libexec/xscreensaver/velorin -root" "$theme" \
    || fail "the theme does not run velorin from xscreensaver's hack folder"
grep -qx "OnlyShowIn=MATE;XFCE;" "$theme" || fail "the theme is not for MATE and Xfce"

# Every unit leaves a usage error or devices held by another program alone; velorin-idle's
# waits for the source programs without pulling them in.
for unit in "$root"/lib/systemd/user/*.service; do
    grep -qx 'RestartPreventExitStatus=2 3' "$unit" \
        || fail "${unit##*/} restarts on a status that a restart can't mend"
done
idle_unit=$root/lib/systemd/user/velorin-idle.service
grep -q '^After=.*velorin-mpris.service' "$idle_unit" || fail "velorin-idle.service is not after velorin-mpris"
! grep -q '^Wants=\|^Requires=' "$idle_unit" || fail "velorin-idle.service pulls a source program in"

adapters=("$root"/share/velorin/savers/*.scr)
((${#adapters[@]} >= 3)) || fail "fewer than three adapters in share/velorin/savers/"
for adapter in "${adapters[@]}"; do
    [[ -x $adapter ]] || fail "${adapter##*/} is not executable"
done
bash -n "$root/share/bash-completion/completions/velorin-link" \
    || fail "the bash completion does not parse"

doc=$root/share/doc/velorin
for file in copyright changelog.gz README.md docs/SETTINGS.md docs/PROTOCOL.md; do
    [[ -f $doc/$file ]] || fail "share/doc/velorin/$file is missing"
done
[[ ! -e $root/share/doc/Velorin ]] || fail "documents installed under share/doc/Velorin"
