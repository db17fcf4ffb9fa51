#!/bin/sh
# Builds the MIDI file fuzz target with libFuzzer, ASan and UBSan, then runs it.
# Needs clang (apt-get install -y clang libclang-rt-14-dev). Not part of CI.
#   tests/fuzz/run_smf_fuzz.sh [seconds] [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-300}
out=${2:-$root/build-fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$here/smf_reader_fuzz.cpp" "$root/src/midi/smf_reader.cpp" "$root/src/midi/midi_file.cpp" \
  "$root/src/midi/midi_writer.cpp" -o "$out/smf_reader_fuzz"
# Seeds: the small hand-made files next to this script, if any.
cp "$here"/seeds/* "$out/corpus/" 2>/dev/null || true
cd "$out"
./smf_reader_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 corpus
