#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small C
# application against it: once through pkg-config, once through find_package.
# All settings come from the environment (see CMakeLists.txt beside this file).
set -euo pipefail

prefix="$WORK_DIR/prefix"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$WORK_DIR/install.log"

fail() { echo "install test: $*" >&2; exit 1; }

read -r -a libs <<<"$LIBS"
read -r -a defines <<<"$HEADER_DEFINES $USE_DEFINES"
top="${libs[${#libs[@]} - 1]}"

for lib in "${libs[@]}"; do
  for f in "$LIBDIR/lib$lib-$ARCH.so" "$LIBDIR/pkgconfig/$lib.pc" \
           "$LIBDIR/cmake/$lib/$lib-config.cmake" "$LIBDIR/cmake/$lib/$lib-config-version.cmake"; do
    [ -e "$prefix/$f" ] || fail "$f was not installed"
  done
  soname=$(objdump -p "$prefix/$LIBDIR/lib$lib-$ARCH.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$lib-$ARCH.so.${VERSION%%.*}" ] || fail "lib$lib-$ARCH.so has soname '$soname'"
done
for d in "${defines[@]}"; do
  case "$d" in
    HAVE_FRAMEL_H) h=framel/framel.h ;;
    HAVE_SARNIC_H) h=sarnic/sarnic.h ;;
    HAVE_SARNIC_ENCODE_H) h=sarnic/sarnic_encode.h ;;
    HAVE_QUILLET_H) h=quillet/quillet.h ;;
    *) continue ;;
  esac
  [ -e "$prefix/$INCLUDEDIR/$h" ] || fail "$h was not installed"
done

dflags=()
for d in "${defines[@]}"; do dflags+=("-D$d"); done
read -r -a cflags <<<"$CFLAGS"
read -r -a ldflags <<<"$LDFLAGS"

echo "-- pkg-config $top"
[ -n "$PKG_CONFIG" ] && [ -x "$PKG_CONFIG" ] || fail "pkg-config not found"
export PKG_CONFIG_LIBDIR="$prefix/$LIBDIR/pkgconfig"
unset PKG_CONFIG_PATH
"$PKG_CONFIG" --exists --print-errors "$top" || fail "pkg-config cannot resolve $top"
read -r -a pc_cflags <<<"$("$PKG_CONFIG" --cflags "$top")"
read -r -a pc_libs <<<"$("$PKG_CONFIG" --libs "$top")"
"$CC" "${cflags[@]}" -std=c99 -Wall -Wextra -Werror -pedantic "${dflags[@]}" "${pc_cflags[@]}" \
  "$SOURCE_DIR/consumer.c" -o "$WORK_DIR/consumer-pc" \
  "${ldflags[@]}" "${pc_libs[@]}" "-Wl,-rpath,$prefix/$LIBDIR"
"$WORK_DIR/consumer-pc" "$DATA_FILE"

echo "-- find_package($top)"
"$CMAKE" -S "$SOURCE_DIR/consumer" -B "$WORK_DIR/consumer-build" -G "$GENERATOR" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCONSUMER_LIBS="${LIBS// /;}" -DCONSUMER_VERSION="${VERSION%%.*}" \
  -DCONSUMER_DEFINES="$(IFS=';'; echo "${defines[*]}")" \
  -DCONSUMER_SOURCE="$SOURCE_DIR/consumer.c" >"$WORK_DIR/consumer-configure.log" \
  || { cat "$WORK_DIR/consumer-configure.log"; fail "consumer configure failed"; }
"$CMAKE" --build "$WORK_DIR/consumer-build" >"$WORK_DIR/consumer-build.log" \
  || { cat "$WORK_DIR/consumer-build.log"; fail "consumer build failed"; }
"$WORK_DIR/consumer-build/consumer" "$DATA_FILE"
