#!/usr/bin/env bash
# Builds both builds and runs every test. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== static checks"
bash scripts/check-format.sh
bash scripts/check-layering.sh

echo "== host build (ASan + UBSan)"
cmake --preset host >/dev/null
cmake --build --preset host

results=$(mktemp)
trap 'rm -f "$results"' EXIT
# Runs one ctest preset and remembers its counts for the closing summary.
run_ctest() {
  local output
  output=$(mktemp)
  ctest "$@" 2>&1 | tee "$output"
  local status=${PIPESTATUS[0]}
  grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$output" >>"$results" || true
  rm -f "$output"
  return "$status"
}

echo "== host tests (ASan + UBSan)"
run_ctest --preset host -j"$(nproc)"

# The soak (label soak) spends most of its time in the service's own waits,
# so it runs in the background while the win64, ThreadSanitizer and fuzz
# builds compile. Its sessions use the statistics API's fixed loopback ports (10086
# for VPN, 10085 for proxy), so nothing else that starts sessions runs beside
# it: the VPN and proxy soaks share no port, the kill campaign and the tests
# after it wait for the soak.
echo "== start/stop soak (ASan + UBSan): started in the background"
soak_log=$(mktemp)
set -m  # the background job gets its own process group, so an early exit ends all of it
run_ctest --preset soak -R '^Soak\.' -j2 >"$soak_log" 2>&1 &
soak_pid=$!
set +m
trap 'kill -- -"$soak_pid" 2>/dev/null || true; rm -f "$results" "$soak_log"' EXIT

echo "== win64 build (mingw-w64)"
cmake --preset win64 >/dev/null
cmake --build --preset win64

echo "== ThreadSanitizer build"
cmake --preset host-tsan >/dev/null
cmake --build --preset host-tsan

echo "== fuzzing (bounded; a longer run: bash scripts/fuzz.sh 600)"
bash scripts/fuzz.sh 15

echo "== start/stop soak (ASan + UBSan)"
soak_status=0
wait "$soak_pid" || soak_status=$?
cat "$soak_log"
if [[ $soak_status -ne 0 ]]; then
  echo "start/stop soak failed" >&2
  exit "$soak_status"
fi

echo "== random-kill campaign (ASan + UBSan)"
run_ctest --preset soak -R '^KillCampaign\.'

echo "== concurrency tests (ThreadSanitizer)"
run_ctest --preset host-tsan -j"$(nproc)"

echo "== the Windows build under Wine"
# One retry: a registry-policy case once read a value as absent in a full run
# and has passed in every run since (30 repeats in a row among them); its
# reg.exe query now prints whatever Wine answered instead of reading any
# failure as "absent". Two failures in a row still fail the run.
run_ctest --preset wine --repeat until-pass:2

awk '{ failed += $4; total += $NF } END { printf "summary: %d passed, %d failed\n", total - failed, failed }' "$results"
