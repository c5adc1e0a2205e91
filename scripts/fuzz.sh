#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang and libFuzzer (address and undefined-behaviour
# sanitizers) into build-fuzz/, then runs each for the given number of seconds (default 60), seeded
# with tests/fuzz/corpus/<target>/ (inputs that once found faults) and the real reconstructions of
# ../shared/data. Exits non-zero on any finding; the failing input is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=${SELVANE_FUZZ_CXX:-clang++-16}
out=build-fuzz
mkdir -p "$out/obj" "$out/findings"

# libstdc++ 12's <expected> asks for the concepts level that clang 16 implements but does not announce.
flags=(-std=c++2b -D__cpp_concepts=202002L -O1 -g -fno-omit-frame-pointer -Isrc
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)

compile() {  # source -> object, rebuilt only when the source or a header changed
  local src=$1 obj="$out/obj/$(echo "$1" | tr '/' '_').o"
  if [[ ! -f $obj || $src -nt $obj || -n $(find src -name '*.h' -newer "$obj" -print -quit) ]]; then
    "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  echo "$obj"
}
export -f compile
export CXX out
export FLAGS_TEXT="${flags[*]}"

library_sources=(src/util/*.cpp src/morphology/*.cpp src/analysis/*.cpp src/desktop/command.cpp src/desktop/call_json.cpp)
printf '%s\n' "${library_sources[@]}" tests/fuzz/*_fuzz.cpp |
  xargs -P "$(nproc)" -I{} bash -c 'flags=($FLAGS_TEXT); compile "$@"' _ {} >/dev/null

obj() { echo "$out/obj/$(echo "$1" | tr '/' '_').o"; }
objects() { for s in "$@"; do obj "$s"; done; }
link() {  # target, sources...
  local target=$1
  shift
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $(objects "$@") -lfmt -lpthread -o "$out/$target"
}
link swc_fuzz tests/fuzz/swc_fuzz.cpp src/util/*.cpp src/morphology/*.cpp src/analysis/*.cpp
link asc_fuzz tests/fuzz/asc_fuzz.cpp src/util/*.cpp src/morphology/*.cpp
link arguments_fuzz tests/fuzz/arguments_fuzz.cpp src/desktop/command.cpp src/desktop/call_json.cpp src/util/*.cpp

data=../shared/data
status=0
for target in swc asc arguments; do
  work="$out/corpus/$target"
  mkdir -p "$work" "$out/findings/$target"
  seeds=("tests/fuzz/corpus/$target")
  if [[ $target != arguments && -d $data ]]; then
    for d in "$data"/*/; do seeds+=("$d"); done
  fi
  echo "== fuzzing $target for ${seconds}s"
  if ! (cd "$out/findings/$target" && "../../$target"_fuzz -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "../../corpus/$target" \
    "${seeds[@]/#/../../../}" 2>&1 | tail -n 12); then
    status=1
  fi
  if compgen -G "$out/findings/$target/crash-*" >/dev/null || compgen -G "$out/findings/$target/timeout-*" >/dev/null ||
    compgen -G "$out/findings/$target/leak-*" >/dev/null || compgen -G "$out/findings/$target/oom-*" >/dev/null; then
    echo "fuzz: finding in $target, see $out/findings/$target" >&2
    status=1
  fi
done
exit $status
