#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs one of them for a bounded time.
#   run.sh [seconds] [target]   seconds default 180; target tarnel (default), ws_frames,
#                               ws_message or ws_filelist
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-180}"
target="${2:-tarnel}"
build="$here/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF \
    -DQUICKJS_DIR="$here/build/third_party/quickjs" -DCORVANE_NPM_DIR="$here/build/third_party/npm" \
    -DCORVANE_MCU_DIR="$here/build/third_party/material-color-utilities"
fi
cmake --build "$build" --target "fuzz_$target"
corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"

# A few well-formed inputs to start from; byte 0 (and for frames byte 1) picks the fuzzer's mode.
seed() { [ -e "$corpus/$1" ] || printf "$2" > "$corpus/$1"; }
dict=()
case "$target" in
  tarnel)
    cp -n "$here"/tests/fixtures/m4a/*.m4a "$corpus/"
    dict=(-dict="$here/fuzz/tarnel.dict") ;;
  ws_frames)
    seed masked '\x00\x07\x82\x83\x01\x02\x03\x04\x60\x60\x60'
    seed fragments '\x01\x09\x02\x02ab\x89\x01p\x80\x02cd\x88\x02\x03\xe8'
    seed limited '\x06\x03\x02\x85\x00\x00\x00\x00hello\x80\x81\x00\x00\x00\x00!' ;;
  ws_message)
    seed ack '\x00\x00\x00\x00\x0e{"type":"ACK"}'
    seed error '\x00\x00\x00\x00\x45{"type":"ERROR","err":{"name":"PathNotFoundException","message":"a"}}'
    seed file '\x01\x05a.mp3content'
    dict=(-dict="$here/fuzz/ws.dict") ;;
  ws_filelist)
    seed audio '\x00[{"filename":"a.mp3","size":-1,"hash":[]},{"filename":"b.mp3","size":-1,"hash":[]}]'
    seed playlist '\x02[{"filename":"p.m3u","size":14,"hash":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,255]}]'
    dict=(-dict="$here/fuzz/ws.dict") ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

cd "$findings"
"$build/fuzz/fuzz_$target" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
  -max_len=65536 -close_fd_mask=1 -print_final_stats=1
