#!/usr/bin/env bash
# Builds the programs as the distribution builds what it ships and makes the Debian package:
# the flags of dpkg-buildflags with every hardening feature (fortified functions, stack
# protector, format checks, relocations read-only and bound at start, position-independent
# programs), the tests and benchmarks left out, then CPack.
#   build-package.sh SOURCE_DIR BUILD_DIR
# Leaves BUILD_DIR/package/pelorant_<version>_<arch>.deb and its pelorant-dbgsym .ddeb.
set -euo pipefail
source="$(cd "$1" && pwd)"
mkdir -p "$2"
build="$(cd "$2" && pwd)"
for tool in cmake ninja cpack dpkg-buildflags dpkg-shlibdeps objcopy readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done
# dpkg-buildflags maps the folder it is run in to "." in the debug information.
cd "$source"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORANT_TESTS=OFF -DPELORANT_BENCH=OFF -DPELORANT_SANITIZE=OFF -DPELORANT_FUZZ=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$build" --parallel "${PELORANT_JOBS:-$(nproc)}"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/package/pelorant_*.deb "$build"/package/pelorant-dbgsym_*.ddeb
