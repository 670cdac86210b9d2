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
for page in "$root"/share/man/man*/*.gz; do
    # groff's complaints about a page come out on standard error.
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) \
        || fail "groff failed on ${page##*/}"
    [[ -z $warnings ]] || fail "${page##*/}: $warnings"
done

desktop-file-validate "$root/share/applications/velorin-options.desktop"
grep -qx 'Exec=velorin /C' "$root/share/applications/velorin-options.desktop" \
    || fail "the desktop entry does not open velorin /C"

# velorin-idle's autostart entry, and MATE's theme with the link in its hack folder.
autostart=$root/share/velorin/autostart/velorin-idle.desktop
desktop-file-validate "$autostart"
grep -qx 'X-GNOME-HiddenUnderSystemd=true' "$autostart" \
    || fail "the autostart entry would run beside velorin-idle.service"
theme=$root/share/applications/screensavers/velorin.desktop
desktop-file-validate "$theme"
hack=$root/lib/mate-screensaver/mate-screensaver/velorin
[[ -L $hack && $(readlink -f "$hack") == "$(readlink -f "$root/bin/velorin")" ]] \
    || fail "no link to velorin in MATE's hack folder"
grep -qx "Exec=$2/lib/mate-screensaver/mate-screensaver/velorin -root" "$theme" \
    || fail "MATE's theme does not run velorin from the hack folder"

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
