#!/usr/bin/env bash
# What the fuzz corpora reach: builds every fuzz target for clang's
# source-based coverage (no sanitizers), replays the corpora through them once,
# and prints the line coverage of each file under framework/ and plugins/, then
# every function no input reached and the unreached lines of the functions
# that were.
#
#   fuzz/coverage.sh [corpus-root] [target-regex]
#
# The corpus root holds one folder per target, named as the target without
# fuzz_ (default: the checked-in seeds, fuzz/corpus); a campaign's folders
# (<build>/fuzz/corpus/fuzz_<name>) are found too. The full report goes to
# <build>/coverage/report.txt, the merged profile beside it.
#
# Environment: ZEM_COVERAGE_BUILD (build folder, default build/fuzz-coverage),
# LLVM_PROFDATA and LLVM_COV (default: the versions that come with clang++).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
corpora="${1:-$root/fuzz/corpus}"
filter="${2:-.}"
build="${ZEM_COVERAGE_BUILD:-$root/build/fuzz-coverage}"
clang_version="$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)"
profdata="${LLVM_PROFDATA:-$(command -v "llvm-profdata-$clang_version" || command -v llvm-profdata)}"
cov="${LLVM_COV:-$(command -v "llvm-cov-$clang_version" || command -v llvm-cov)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZEM_BUILD_FUZZERS=ON -DZEM_FUZZ_COVERAGE=ON -DZEM_BUILD_TESTS=OFF >/dev/null
mapfile -t targets < <(grep -E "$filter" "$build/fuzz/fuzzers.txt" | grep -v '^$' || true)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "coverage: no target matches '$filter'" >&2
  exit 1
fi
cmake --build "$build" -j 2 --target "${targets[@]}"

out="$build/coverage"
rm -rf "$out/profiles"
mkdir -p "$out/profiles"
objects=()
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  dirs=()
  for d in "$corpora/$name" "$corpora/$target"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  if [ "${#dirs[@]}" -eq 0 ]; then
    echo "coverage: no corpus for $target under $corpora" >&2
    continue
  fi
  # -runs=0: every input of the corpora once, nothing mutated.
  LLVM_PROFILE_FILE="$out/profiles/$target.profraw" "$build/fuzz/$target" -runs=0 "${dirs[@]}" \
    >"$out/profiles/$target.log" 2>&1
  objects+=(-object "$build/fuzz/$target")
done
"$profdata" merge -sparse "$out"/profiles/*.profraw -o "$out/merged.profdata"

sources=("$root/framework" "$root/plugins")
{
  echo "== Line coverage by file (framework/ and plugins/)"
  "$cov" report "${objects[@]:1}" -instr-profile="$out/merged.profdata" "${sources[@]}" |
    sed "s|$root/||"
  echo
  "$cov" export "${objects[@]:1}" -instr-profile="$out/merged.profdata" -skip-expansions "${sources[@]}" \
    >"$out/export.json"
  python3 - "$out/export.json" "$root" <<'EOF'
import json, sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))["data"][0]
root = sys.argv[2] + "/"

# A function compiled into several targets is reached if any target reached it.
functions = defaultdict(lambda: {"count": 0, "line": 0})
for f in data["functions"]:
    files = [p for p in f["filenames"] if p.startswith(root + "framework/") or p.startswith(root + "plugins/")]
    if not files:
        continue
    key = (files[0].replace(root, ""), f["name"])
    functions[key]["count"] += f["count"]
    functions[key]["line"] = f["regions"][0][0] if f["regions"] else 0

print("== Functions no input reached")
unreached = sorted((file, info["line"], name) for (file, name), info in functions.items() if info["count"] == 0)
seen = set()
for file, line, name in unreached:
    label = (file, line)
    if label in seen:
        continue
    seen.add(label)
    print(f"{file}:{line}: {name}")
if not unreached:
    print("(none)")
print()

print("== Unreached lines in reached code (file: line ranges)")
for entry in data["files"]:
    path = entry["filename"]
    if not (path.startswith(root + "framework/") or path.startswith(root + "plugins/")):
        continue
    # Segments: [line, col, count, has_count, is_region_entry, is_gap], in
    # order. A line counts as its regions that start on it or, with none, as
    # the region it lies in (what llvm-cov show counts per line).
    segments = entry["segments"]
    lines = {}
    active = None
    k = 0
    last_line = segments[-1][0] if segments else 0
    for line in range(segments[0][0] if segments else 1, last_line + 1):
        starting = []
        while k < len(segments) and segments[k][0] == line:
            starting.append(segments[k])
            k += 1
        entries = [s for s in starting if s[3] and s[4] and not (len(s) > 5 and s[5])]
        if entries:
            lines[line] = max(s[2] for s in entries)
        elif active is not None and active[3] and not (len(active) > 5 and active[5]):
            lines[line] = active[2]
        if starting:
            active = starting[-1]
    zero = sorted(l for l, c in lines.items() if c == 0)
    if not zero:
        continue
    ranges = []
    for l in zero:
        if ranges and l <= ranges[-1][1] + 1:
            ranges[-1][1] = l
        else:
            ranges.append([l, l])
    text = ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in ranges)
    print(f"{path.replace(root, '')}: {text}")
EOF
} | tee "$out/report.txt"
