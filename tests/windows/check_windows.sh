#!/bin/bash
# Compiles the sources with Windows branches (Q_OS_WIN, _WIN32) with the
# mingw-w64 cross compiler, syntax only, against this machine's Qt and
# MariaDB Connector/C headers: no Qt for Windows can be installed here, and
# Qt's headers take their platform from the compiler. Catches what no Linux
# build reads; it links and runs nothing.
# Usage: check_windows.sh COMPILER SOURCE_DIR BUILD_DIR
set -uo pipefail
cxx=$1
root=$2
build=$3
qt=$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
[ -d "$qt/QtCore" ] || qt=/usr/include/x86_64-linux-gnu/qt6
includes=(-I"$root" -I"$build" -I"$qt" -I/usr/include/mariadb)
for m in QtCore QtGui QtWidgets QtNetwork QtPdf; do includes+=(-I"$qt/$m"); done
failures=0
for f in common/Platform.cpp common/ProgramFolder.cpp common/InstanceLock.cpp common/StagedFile.cpp \
         db/Connection.cpp db/BlobStream.cpp widgets/render/RenderProcess.cpp widgets/render/main.cpp \
         client/main.cpp update/InstallerFile.cpp; do
  if ! out=$("$cxx" -std=c++20 -fsyntax-only "${includes[@]}" \
      -DOSVIKA_CLIENT_VERSION=1600 "$root/$f" 2>&1); then
    echo "FAIL: $f"
    echo "$out" | grep -E 'error' | head -n 10
    failures=$((failures + 1))
  else
    echo "ok: $f"
  fi
done
exit $((failures > 0))
