#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs the atom parser's target for a
# bounded time (seconds, default 180), seeded with the M4A fixtures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-180}"
build="$here/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF \
    -DQUICKJS_DIR="$here/build/third_party/quickjs"
fi
cmake --build "$build" --target fuzz_tarnel
corpus="$build/corpus/tarnel"
mkdir -p "$corpus" "$build/findings"
cp -n "$here"/tests/fixtures/m4a/*.m4a "$corpus/"
cd "$build/findings"
"$build/fuzz/fuzz_tarnel" "$corpus" -dict="$here/fuzz/tarnel.dict" -max_total_time="$seconds" \
  -max_len=65536 -close_fd_mask=1 -print_final_stats=1
