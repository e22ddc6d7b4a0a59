#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each one for a bounded time
# over its seed corpus. Usage: bash scripts/fuzz.sh [SECONDS-PER-TARGET]
# (default 15; a longer run: bash scripts/fuzz.sh 600). Crashes are saved to
# build/fuzz/artifacts/ and fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

corpus_root=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"

# Seeds: fuzz/corpus/<target>/ and, for the configuration targets, the
# configuration fixtures of the tests.
seed_corpus() {
  local target=$1 dir=$2
  mkdir -p "$dir"
  if [[ -d fuzz/corpus/$target ]]; then
    cp -n fuzz/corpus/"$target"/* "$dir"/ 2>/dev/null || true
  fi
  case $target in
    client_metadata | server_address | vpn_config | proxy_config)
      cp -n tests/xrayconfig/fixtures/* "$dir"/ 2>/dev/null || true ;;
  esac
}

failed=0
for binary in build/fuzz/fuzz/fuzz_*; do
  name=$(basename "$binary")
  target=${name#fuzz_}
  dir=$corpus_root/$target
  seed_corpus "$target" "$dir"
  log=$(mktemp)
  if "$binary" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=6144 \
      -timeout=30 -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$dir" \
      >"$log" 2>&1; then
    runs=$(grep -a '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $target: ${runs:-?} executions in ${seconds}s, no crash"
  else
    echo "fuzz $target: FAILED"
    grep -aE 'ERROR|SUMMARY|Test unit written' "$log" | head -20
    failed=1
  fi
  rm -f "$log"
done
exit "$failed"
