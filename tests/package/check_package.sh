#!/bin/bash
# Builds the Debian package from a built tree and checks what a user's system
# gets: the programs, their links, desktop entries, icon, metainfo and manual
# pages; the dependencies by name; lintian, appstreamcli and
# desktop-file-validate; --help and --version without a display.
# Usage: check_package.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/osvika-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/osvika_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no .deb made"; exit 1; }
echo "package: $(basename "$deb")"

dpkg-deb --contents "$deb" >"$work/contents"
for path in \
  ./usr/lib/osvika/mervane ./usr/lib/osvika/update ./usr/lib/osvika/setup \
  ./usr/lib/osvika/osvika-render ./usr/lib/osvika/osvika-package \
  ./usr/bin/mervane ./usr/bin/osvika-setup ./usr/bin/osvika-update \
  ./usr/share/applications/org.osvika.Mervane.desktop \
  ./usr/share/applications/org.osvika.Setup.desktop \
  ./usr/share/icons/hicolor/scalable/apps/osvika.svg \
  ./usr/share/icons/hicolor/48x48/apps/osvika.png \
  ./usr/share/icons/hicolor/256x256/apps/osvika.png \
  ./usr/share/metainfo/org.osvika.Mervane.metainfo.xml \
  ./usr/share/man/man1/mervane.1.gz ./usr/share/man/man1/osvika-setup.1.gz \
  ./usr/share/man/man1/osvika-update.1.gz \
  ./usr/share/doc/osvika/copyright ./etc/osvika/use.ini; do
  grep -q -E "[[:space:]]${path//./\\.}( ->|$)" "$work/contents" || fail "not in the package: $path"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libqt6pdf6 libmariadb3 libsodium23 libjpeg62-turbo \
           libsqlite3-0 qt6-qpa-plugins; do
  grep -q -E "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends does not name $lib"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"

root="$work/root"
dpkg-deb -x "$deb" "$root"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.osvika.Mervane.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"

# One licence statement: the grant of LICENSE in the package's copyright, and
# the same licence named there and in the metainfo.
src=$(dirname "$0")/../..
copyright="$root/usr/share/doc/osvika/copyright"
short=$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$copyright")
[ -n "$short" ] || fail "the copyright names no licence for Files: *"
grep -q "<project_license>$short</project_license>" "$root/usr/share/metainfo/org.osvika.Mervane.metainfo.xml" ||
  fail "the metainfo's project_license is not $short"
granted=$(sed -n "/^License: $short\$/,/^\$/{/^ /s/^ //p}" "$copyright")
grant=$(awk -v RS= 'NR == 2' "$src/LICENSE")
[ -n "$grant" ] && [ "$granted" = "$grant" ] ||
  fail "the copyright's $short text is not LICENSE's: $granted"
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
lintian_rc=$?
cat "$work/lintian"
[ $lintian_rc -eq 0 ] || fail "lintian reports errors"

# The links lead to the programs, and each answers without a display.
for program in mervane osvika-setup osvika-update; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --help 2>"$work/err")
  rc=$?
  [ $rc -eq 0 ] || fail "$program --help ended with $rc: $(cat "$work/err")"
  grep -q '^Usage: ' <<<"$out" || fail "$program --help printed no usage: $out"
  [ -s "$work/err" ] && fail "$program --help wrote to stderr: $(cat "$work/err")"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --version 2>"$work/err")
  rc=$?
  [ $rc -eq 0 ] || fail "$program --version ended with $rc"
  grep -q -E "\(Osvika\) ${version//./\\.}$" <<<"$out" || fail "$program --version printed: $out"
done

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
