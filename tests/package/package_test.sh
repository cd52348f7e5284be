#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metadata, builds the .deb from a release build,
# unpacks it into a clean root and starts the installed program until its window shows.
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

desktop-file-validate "$src/host/data/com.varkesto.desktop.desktop"
appstreamcli validate --no-net "$src/host/data/com.varkesto.desktop.metainfo.xml"

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVARKESTO_BUILD_TESTS=OFF \
  -DVARKESTO_BUILD_DEVSTACK=OFF >"$work/configure.log"
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log"
(cd "$work/build" && cpack -G DEB >"$work/cpack.log")
deb=$work/build/varkesto-desktop_0.1.0_amd64.deb
[[ -f $deb ]] || { echo "no $deb"; ls "$work/build"; exit 1; }

info=$(dpkg-deb --info "$deb")
grep -q "Package: varkesto-desktop" <<<"$info"
grep -q "Description: VARKESTO Desktop Native Client" <<<"$info"
grep -q "Depends: .*libwebkit2gtk-4.1" <<<"$info" || { echo "dependencies: $info"; exit 1; }

files=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for want in ./usr/bin/varkesto-desktop ./usr/share/applications/com.varkesto.desktop.desktop \
  ./usr/share/metainfo/com.varkesto.desktop.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/com.varkesto.desktop.svg \
  ./usr/share/icons/hicolor/256x256/apps/com.varkesto.desktop.png \
  ./usr/share/icons/hicolor/32x32/apps/com.varkesto.desktop.png; do
  grep -qx "$want" <<<"$files" || { echo "missing $want"; exit 1; }
done
if grep -E 'devstack|devtool|wallet-service|anvil|embed_files' <<<"$files"; then
  echo "dev stack files in the package"
  exit 1
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
home=$work/home
mkdir -p "$home"
# Its output goes to a file: a copy that outlived the test would otherwise keep ctest waiting.
HOME=$home XDG_DATA_HOME=$home/data "$root/usr/bin/varkesto-desktop" >"$work/app.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; cat "$work/app.log"' EXIT
for _ in $(seq 150); do
  if wmctrl -lx | grep -q "com.varkesto.desktop.*VARKESTO - Robinhood Chain"; then
    wmctrl -c "VARKESTO - Robinhood Chain"
    for _ in $(seq 300); do
      if ! kill -0 $app 2>/dev/null; then
        wait $app
        echo ok
        exit 0
      fi
      sleep 0.1
    done
    echo "the installed program did not end when its window was closed"
    exit 1
  fi
  sleep 0.1
done
echo "the installed program showed no window"
wmctrl -lx
exit 1
