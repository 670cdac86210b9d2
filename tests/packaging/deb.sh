#!/usr/bin/env bash
# Builds the Debian package from this build and lets lintian judge it: no error allowed. Prints the
# package's size and its installed size. deb.sh BUILD_DIR
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gzip in place of the package's xz: the same contents, packed in half the time.
if ! cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
deb=("$work"/*.deb)
echo "${deb[0]##*/}: $(stat -c %s "${deb[0]}") bytes, installed size" \
    "$(dpkg-deb -f "${deb[0]}" Installed-Size) KiB"
# Fields that decide what a plain `apt install` brings along.
field() { dpkg-deb -f "${deb[0]}" "$1"; }
for package in qt6-wayland qt6-image-formats-plugins; do
    [[ $(field Recommends) == *"$package"* ]] || { echo "Recommends lacks $package" >&2; exit 1; }
done
for package in fonts-noto-cjk fonts-noto-color-emoji; do
    [[ $(field Suggests) == *"$package"* ]] || { echo "Suggests lacks $package" >&2; exit 1; }
done
# lintian warns about running as root; the package is all that counts.
lintian --fail-on error --info "${deb[0]}" 2> >(grep -v 'root privileges' >&2)
