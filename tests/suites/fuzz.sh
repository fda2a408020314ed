#!/usr/bin/env bash
# Every fuzz target replays its seed corpus, then fuzzes for FUZZ_SECONDS (25 by
# default) under AddressSanitizer and UndefinedBehaviorSanitizer, with a memory and a
# per-input time limit (one that only a hang reaches, on a busy machine too). A finding
# fails the suite and its input is printed.
# FUZZ_TARGETS="a b" runs only those; FUZZ_SECONDS=0 only replays the corpora.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/build-sanitize.sh >/dev/null || { echo "sanitizer build failed"; exit 1; }
source tests/sanitize/options.sh
# libFuzzer reports leaks itself, and prints the input that caused them.
export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1"

seconds=${FUZZ_SECONDS:-25}
targets=(${FUZZ_TARGETS:-$(ls tests/fuzz/corpus)})
parallel=${FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
work=$(mktemp -d "${TMPDIR:-/tmp}/morvalen-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

run_target() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local args=(-rss_limit_mb=2048 -timeout=60 -malloc_limit_mb=1024 -print_final_stats=1
              -artifact_prefix="$dir/artifacts/")
  local dict=$name
  case $name in config_json | config_toml | servers_file) dict=records ;; esac
  [[ -f tests/fuzz/$dict.dict ]] && args+=(-dict="$root/tests/fuzz/$dict.dict")
  if ((seconds > 0)); then
    args+=(-max_total_time="$seconds")
  else
    args+=(-runs=0)
  fi
  # New inputs go to the run's own folder; the seeds in the repository stay as they are.
  (cd "$dir" && "$root/build-asan/tests/fuzz/fuzz_$name" "${args[@]}" "$dir/corpus" "$root/tests/fuzz/corpus/$name") \
    >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  if (( ++running >= parallel )); then wait -n; ((running--)); fi
done
wait

failed=()
for name in "${targets[@]}"; do
  dir="$work/$name"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$')
  if [[ $(cat "$dir/rc") == 0 ]]; then
    echo "fuzz $name: ok, ${execs:-?} inputs"
    continue
  fi
  failed+=("$name")
  echo "fuzz $name: FAILED"
  grep -v '^#[0-9]' "$dir/log" | tail -n 60
  for input in "$dir"/artifacts/*; do
    [[ -e $input ]] || continue
    echo "-- input $(basename "$input") ($(stat -c %s "$input") bytes), base64:"
    head -c 4096 "$input" | base64
  done
done
if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]}"
  exit 1
fi
