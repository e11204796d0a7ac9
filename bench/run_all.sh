#!/usr/bin/env bash
# Runs every benchmark in the build folder $1, one after another.
set -euo pipefail
build=$1
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
