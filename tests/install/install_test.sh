#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop reads there with the
# desktop's own validators.
set -euo pipefail
build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/quelmar-importer \
            "share/applications/$id.desktop" \
            "share/icons/hicolor/scalable/apps/$id.svg" \
            "share/icons/hicolor/256x256/apps/$id.png" \
            "share/metainfo/$id.metainfo.xml"; do
  if [ ! -f "$prefix/$file" ]; then
    echo "not installed: $file" >&2
    exit 1
  fi
done
test -x "$prefix/bin/quelmar-importer"

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --pedantic --explain "$prefix/share/metainfo/$id.metainfo.xml"

# The entry starts what was installed, and the window's class is the one it names.
grep -qx 'Exec=quelmar-importer' "$prefix/share/applications/$id.desktop"
grep -qx 'StartupWMClass=Quelmar Importer' "$prefix/share/applications/$id.desktop"
grep -qx 'Categories=Graphics;Photography;' "$prefix/share/applications/$id.desktop"
echo "ok"
