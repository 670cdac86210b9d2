#!/usr/bin/env bash
# Installs the build into a fresh staging folder, as `make install` would under DESTDIR, for the
# checks that look at the installed tree. stage.sh BUILD_DIR STAGE_DIR
set -euo pipefail
build=$1 stage=$2
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
