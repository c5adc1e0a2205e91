#!/usr/bin/env bash
# Builds one benchmark of this tree, with this tree's bench/support, against the headers and libraries
# of another build folder: so that a revision that has no copy of the benchmark can be measured by it
# (its `--before` program). The other folder needs its application library and one benchmark target
# built (`cmake --build OTHER --target selvane_desktop bench_swc_reader`); it is only read.
#   bash bench/build_against.sh OTHER_BUILD NAME OUTPUT
# e.g. bash bench/build_against.sh /work/base-7996/build dispatch_burst /tmp/bench_dispatch_burst-7996
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 OTHER_BUILD NAME OUTPUT" >&2
  exit 2
fi
other=$(realpath "$1")
name=$2
out=$(realpath -m "$3")
mkdir -p "$(dirname "$out")"
here=$(cd "$(dirname "$0")" && pwd)

# The other build's flags for its own bench support, without its output, input and support folder.
flags=$(python3 - "$other/compile_commands.json" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("bench/support/bench_support.cpp"):
        args = shlex.split(entry["command"])[1:]
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
            elif a in ("-o", "-c"):
                skip = True
            elif not (a.startswith("-I") and a.endswith("/bench/support")):
                kept.append(a)
        print(shlex.join(kept))
        break
else:
    sys.exit("no bench support in " + sys.argv[1])
EOF
)
# The libraries its benchmarks link, taken from the link line of one of them.
target=$(ninja -C "$other" -t targets all | sed -n 's/^\(bench\/bench_[a-z0-9_]*\): .*/\1/p' | head -1)
libs=$(ninja -C "$other" -t commands "$target" | tail -1 |
  python3 -c 'import shlex, sys
args = shlex.split(sys.stdin.read().replace("&& :", ""))
after = args[args.index("-o") + 2:]
print(shlex.join(a for a in after if not a.endswith("libselvane_bench_support.a")))')

objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT
for source in "$here/$name.cpp" "$here"/support/*.cpp; do
  eval "c++ $flags -I\"$here/support\" -c \"$source\" -o \"$objects/$(basename "$source" .cpp).o\""
done
cd "$other"
eval "c++ -O2 -g \"$objects\"/*.o -o \"$out\" $libs"
echo "$out"
