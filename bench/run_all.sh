#!/usr/bin/env bash
# Runs every benchmark in the build folder $1, one after another, then prints one table
# of every figure beside its reference, from the benchmarks' SUMMARY lines
# (SUMMARY|figure|ours|reference|ratio|target|met, see bench/bench_summary.h).
set -uo pipefail
build=$1
# The Qt benchmarks that need no screen of their own draw on Qt's offscreen platform;
# bench_startup starts its own X server and chooses its platform itself.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
output=$(mktemp)
trap 'rm -f "$output"' EXIT
failed=()
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if ! "$b" | tee -a "$output"; then
    failed+=("$(basename "$b")")
  fi
done

echo
echo "== summary"
{
  echo "figure|ours|reference|ratio|target|met"
  grep '^SUMMARY|' "$output" | cut -d'|' -f2-
} | awk -F'|' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } rows = NR }
  END { for (r = 1; r <= rows; r++) {
          line = ""
          for (i = 1; i <= 6; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
          sub(/ +$/, "", line); print line } }'
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
