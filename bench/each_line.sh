#!/usr/bin/env bash
# vesko text --each-line on one thread and on every core, side by side, and
# the memory it and the whole-text conversion take.
#
#   bench/each_line.sh [--memory] BUILD_DIR [MEGABYTES] [REPETITIONS] [FONT...]
#
# For each font (all of them by default), bench_text makes MEGABYTES of its
# realistic text, cut into lines of twelve words. Each repetition runs
# --jobs 1 and the default number of jobs as whole processes, in turns (the
# order swapped every other time), timed by their wall clock; the medians
# and their ratio are printed as a Markdown table row, and the outputs must
# be the same bytes. Then the peak resident memory, as /usr/bin/time reports
# it, of --each-line on 400 MB of KNU lines and of the whole-text conversion
# of 64 MB of each font's text. --memory measures only the memory (and so
# runs on builds without --jobs too).
set -euo pipefail

speed=1
if [ "${1:-}" = --memory ]; then
  speed=0
  shift
fi
build=${1:?usage: bench/each_line.sh [--memory] BUILD_DIR [MEGABYTES] [REPETITIONS] [FONT...]}
megabytes=${2:-16}
repetitions=${3:-5}
shift $(($# < 3 ? $# : 3))
vesko="$build/cli/vesko"
bench_text="$build/bench/bench_text"
fonts=("$@")
if [ ${#fonts[@]} -eq 0 ]; then
  mapfile -t fonts < <("$vesko" fonts | cut -f1)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines of twelve words of a font's realistic text.
lines() {
  "$bench_text" "$1" "$2" | LC_ALL=C awk 'BEGIN { RS = " "; ORS = "" }
    { printf "%s%s", $0, (NR % 12 == 0 ? "\n" : " ") }'
}

# Wall seconds of one run, its output to $work/out.$2.
wall() {
  local start end
  start=$(date +%s.%N)
  "$vesko" text --font "$1" --each-line "${@:3}" "$work/in.txt" >"$work/out.$2"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
((speed)) && echo "| Font | MB | --jobs 1 s | --jobs $(nproc) s | --jobs 1 MB/s | --jobs $(nproc) MB/s | ratio |"
((speed)) && echo "|---|---|---|---|---|---|---|"
for font in "${fonts[@]}"; do
  ((speed)) || break
  lines "$font" $((megabytes * 1000000)) >"$work/in.txt"
  size=$(stat -c %s "$work/in.txt")
  : >"$work/one" && : >"$work/all"
  for ((r = 0; r < repetitions; r++)); do
    if ((r % 2 == 0)); then
      wall "$font" one --jobs 1 >>"$work/one"
      wall "$font" all >>"$work/all"
    else
      wall "$font" all >>"$work/all"
      wall "$font" one --jobs 1 >>"$work/one"
    fi
    cmp -s "$work/out.one" "$work/out.all" || { echo "$font: outputs differ" >&2; exit 1; }
  done
  one=$(median <"$work/one")
  all=$(median <"$work/all")
  awk -v f="$font" -v s="$size" -v a="$one" -v b="$all" 'BEGIN {
    printf "| %s | %.1f | %.2f | %.2f | %.1f | %.1f | %.2f |\n",
      f, s / 1e6, a, b, s / 1e6 / a, s / 1e6 / b, a / b }'
done

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

lines knu 20000000 >"$work/part.txt"
: >"$work/in.txt"
for _ in $(seq 20); do cat "$work/part.txt" >>"$work/in.txt"; done
echo
echo "--each-line, $(stat -c %s "$work/in.txt") bytes of KNU lines, peak resident:" \
  "$(peak "$vesko" text --font knu --each-line "$work/in.txt") KiB"
echo
echo "| Font | whole text: peak resident ÷ input | with --fix-order |"
echo "|---|---|---|"
for font in "${fonts[@]}"; do
  "$bench_text" "$font" 64000000 >"$work/in.txt"
  size=$(stat -c %s "$work/in.txt")
  plain=$(peak "$vesko" text --font "$font" "$work/in.txt")
  fixed=$(peak "$vesko" text --font "$font" --fix-order "$work/in.txt")
  awk -v f="$font" -v s="$size" -v a="$plain" -v b="$fixed" \
    'BEGIN { printf "| %s | %.1f | %.1f |\n", f, a * 1024 / s, b * 1024 / s }'
done
