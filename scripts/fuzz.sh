#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang and libFuzzer (address and undefined-behaviour
# sanitizers) into build-fuzz/, then runs each for the given number of seconds (default 60), seeded
# with tests/fuzz/corpus/<target>/ (inputs that once found faults) and, for the readers of
# reconstructions, the real files of ../shared/data. The targets that drive commands or tables run for
# a shorter time (the second argument, default 25 seconds, never more than the first), so the whole
# step stays within a few minutes. Exits non-zero on any finding; the failing input is left in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
short_seconds=${2:-25}
if ((short_seconds > seconds)); then short_seconds=$seconds; fi
CXX=${SELVANE_FUZZ_CXX:-clang++-16}
out=build-fuzz
mkdir -p "$out/obj" "$out/findings"

# libstdc++ 12's <expected> asks for the concepts level that clang 16 implements but does not announce.
flags=(-std=c++2b -D__cpp_concepts=202002L -O1 -g -fno-omit-frame-pointer -Isrc $(pkg-config --cflags cairo uuid)
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)

compile() {  # source -> object, rebuilt only when the source or a header changed
  local src=$1 obj="$out/obj/$(echo "$1" | tr '/' '_').o" headers=(src)
  # The targets also include the test helpers they share.
  if [[ $src == tests/* ]]; then headers+=(tests/fuzz tests/population); fi
  if [[ ! -f $obj || $src -nt $obj || -n $(find "${headers[@]}" -name '*.h' -newer "$obj" -print -quit) ]]; then
    "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  echo "$obj"
}
export -f compile
export CXX out
export FLAGS_TEXT="${flags[*]}"

desktop_sources=($(find src/desktop -name '*.cpp' | LC_ALL=C sort))
library_sources=(src/util/*.cpp src/morphology/*.cpp src/analysis/*.cpp src/plots/*.cpp src/population/*.cpp
  "${desktop_sources[@]}")
printf '%s\n' "${library_sources[@]}" tests/fuzz/*_fuzz.cpp |
  xargs -P "$(nproc)" -I{} bash -c 'flags=($FLAGS_TEXT); compile "$@"' _ {} >/dev/null

obj() { echo "$out/obj/$(echo "$1" | tr '/' '_').o"; }
objects() { for s in "$@"; do obj "$s"; done; }
link() {  # target, sources...
  local target=$1
  shift
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $(objects "$@") -lfmt -lpthread -o "$out/$target"
}
# The targets that call commands link the application library with what it links: SQLite, libuuid,
# oneTBB and Cairo.
link_app() {  # target, target source
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $(objects "$2" "${library_sources[@]}") -lsqlite3 -luuid -ltbb \
    $(pkg-config --libs cairo) -lfmt -lpthread -o "$out/$1"
}
link swc_fuzz tests/fuzz/swc_fuzz.cpp src/util/*.cpp src/morphology/*.cpp src/analysis/*.cpp
link asc_fuzz tests/fuzz/asc_fuzz.cpp src/util/*.cpp src/morphology/*.cpp
link arguments_fuzz tests/fuzz/arguments_fuzz.cpp src/desktop/command.cpp src/desktop/call_json.cpp src/util/*.cpp
link csv_fuzz tests/fuzz/csv_fuzz.cpp src/util/*.cpp src/morphology/*.cpp src/plots/csv_table.cpp src/plots/hexplot.cpp
link population_fuzz tests/fuzz/population_fuzz.cpp src/util/*.cpp src/morphology/*.cpp src/analysis/*.cpp \
  src/population/*.cpp
for target in metadata_patterns preset workspace_import plot_commands; do
  link_app "${target}_fuzz" "tests/fuzz/${target}_fuzz.cpp"
done

export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
data=../shared/data
status=0
for target in swc asc arguments csv metadata_patterns preset workspace_import plot_commands population; do
  case $target in
  swc | asc | arguments) run_seconds=$seconds ;;
  *) run_seconds=$short_seconds ;;
  esac
  work="$out/corpus/$target"
  mkdir -p "$work" "$out/findings/$target"
  seeds=("tests/fuzz/corpus/$target")
  if [[ ($target == swc || $target == asc) && -d $data ]]; then
    for d in "$data"/*/; do seeds+=("$d"); done
  fi
  options=()
  if [[ -f tests/fuzz/$target.dict ]]; then options+=(-dict="../../../tests/fuzz/$target.dict"); fi
  echo "== fuzzing $target for ${run_seconds}s"
  if ! (cd "$out/findings/$target" && "../../$target"_fuzz -max_total_time="$run_seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "${options[@]}" "../../corpus/$target" \
    "${seeds[@]/#/../../../}" 2>&1 | tail -n 16); then
    status=1
  fi
  if compgen -G "$out/findings/$target/crash-*" >/dev/null || compgen -G "$out/findings/$target/timeout-*" >/dev/null ||
    compgen -G "$out/findings/$target/leak-*" >/dev/null || compgen -G "$out/findings/$target/oom-*" >/dev/null; then
    echo "fuzz: finding in $target, see $out/findings/$target" >&2
    status=1
  fi
done
exit $status
