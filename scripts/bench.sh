#!/usr/bin/env bash
# Every benchmark of the service, printed as one table: each figure beside a
# baseline measured in the same run, and their ratio.
#
#   scripts/bench.sh [--no-build] [build folder]   (default: build/host-release)
#
# Builds the host-release preset, runs the in-process benchmarks (configuration
# engine, support log) and then a whole VPN session on a fresh emulated
# machine with the real core (Debian's v2ray behind its adapter, also acting
# as the VPN server on 127.0.0.2), measuring the control channel, connect and
# stop times and the service's memory. Raw figures stay in $BENCH_OUT when it
# is set.
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD_FIRST=1
if [ "${1:-}" = "--no-build" ]; then
    BUILD_FIRST=0
    shift
fi
BUILD=${1:-$HERE/build/host-release}
TARGETS=(tarnvel_bench_xrayconfig tarnvel_bench_log tarnvel_bench_control tarnvel_tunnel_service
    tarnvel-winsim tarnvel_v2ray_adapter tarnvel_tun2socks_standin)

if [ "$BUILD_FIRST" = 1 ]; then
    cmake --preset host-release -B "$BUILD" >/dev/null
    cmake --build "$BUILD" -j2 --target "${TARGETS[@]}" >/dev/null
fi

BIN="$BUILD/bin"
STANDINS="$BUILD/standins"
ROOT=$(mktemp -d /tmp/tarnvel-bench-XXXXXX)
OUT=${BENCH_OUT:-$ROOT/out}
APP="$ROOT/app"
INSTALL="$ROOT/install"
export TARNVEL_WINSIM_ROOT="$ROOT/machine"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$ROOT"
}
trap cleanup EXIT
mkdir -p "$OUT" "$APP" "$INSTALL" "$TARNVEL_WINSIM_ROOT"

# BENCH_SESSION_ONLY=1 skips the in-process benchmarks.
if [ -z "${BENCH_SESSION_ONLY:-}" ]; then
    echo "configuration engine..." >&2
    "$BUILD/bench/tarnvel_bench_xrayconfig" --benchmark_format=json --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true >"$OUT/xrayconfig.json" 2>/dev/null
    echo "support log..." >&2
    "$BUILD/bench/tarnvel_bench_log" --benchmark_format=json --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true >"$OUT/log.json" 2>/dev/null
fi

# ---- the whole service -------------------------------------------------------
echo "service session..." >&2
S="$OUT/session.txt"
: >"$S"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {  # host port
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}
# Prefixes each line with the milliseconds since the first one.
stamp() {
    python3 -u -c 'import sys, time
t = time.monotonic()
for line in sys.stdin:
    sys.stdout.write("%8.0f %s" % ((time.monotonic() - t) * 1000, line))'
}
rss_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# What a session changes and a stop must restore (the Wintun adapter is kept
# on purpose and is left out).
machine() {
    for what in routes dns wfp proxy firewall; do "$BIN/tarnvel-winsim" show "$what"; done
}

"$BIN/tarnvel-winsim" init >/dev/null
cp "$STANDINS/v2ray/xray.exe" "$APP/xray.exe"
cp "$STANDINS/tun2socks.exe" "$APP/tun2socks.exe"
: >"$APP/geoip.dat"
: >"$APP/geosite.dat"
echo "wintun stand-in" >"$APP/wintun.dll"
# The install folder: the service and the benchmark client beside it.
cp "$BIN/tarnvel_tunnel_service" "$BUILD/bench/tarnvel_bench_control" "$INSTALL/"
CTL="$INSTALL/tarnvel_bench_control"

HTTP_PORT=$(free_port)
SERVER_PORT=$(free_port)
SOCKS_PORT=$(free_port)
USER_ID=6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d
python3 -m http.server "$HTTP_PORT" --bind 127.0.0.1 --directory "$ROOT" >/dev/null 2>&1 &
PIDS+=($!)
cat >"$ROOT/server.json" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.2", "port": $SERVER_PORT, "protocol": "vmess",
   "settings": {"clients": [{"id": "$USER_ID", "alterId": 0}]}}],
 "outbounds": [{"protocol": "freedom", "settings": {"redirect": "127.0.0.1:$HTTP_PORT"}}]}
JSON
/usr/bin/v2ray -config "$ROOT/server.json" >"$ROOT/server.log" 2>&1 &
PIDS+=($!)
wait_port 127.0.0.1 "$HTTP_PORT"
wait_port 127.0.0.2 "$SERVER_PORT"
sed -e "s/@SOCKS_PORT@/$SOCKS_PORT/" -e "s/@SERVER_PORT@/$SERVER_PORT/" \
    -e "s/@USER_ID@/$USER_ID/" "$HERE/docs/examples/vpn-session.json" >"$ROOT/client.json"

# The core's own start-up, the baseline of the connect time: its validation
# run and the time until its SOCKS inbound listens.
t0=$(now_ms)
"$APP/xray.exe" run -test -config "$ROOT/client.json" >/dev/null 2>&1
echo "core_test_ms=$(($(now_ms) - t0))" >>"$S"
t0=$(now_ms)
"$APP/xray.exe" -config "$ROOT/client.json" >/dev/null 2>&1 &
CORE=$!
wait_port 127.0.0.1 "$SOCKS_PORT"
echo "core_listen_ms=$(($(now_ms) - t0))" >>"$S"
kill "$CORE"
wait "$CORE" 2>/dev/null || true

# The 16 MiB start payload: the same session grown with outbounds to the
# pipe's limit (mode byte and line feed included).
python3 - "$ROOT/client.json" "$ROOT/big.json" <<'PY'
import sys
text = open(sys.argv[1]).read()
limit = 16 * 1024 * 1024 - 2
extra = '{"tag": "pad", "protocol": "freedom", "settings": {"domainStrategy": "UseIP"}},\n'
at = text.index('"outbounds": [') + len('"outbounds": [')
grow = (limit - len(text)) // len(extra)
big = text[:at] + extra * grow + text[at:]
open(sys.argv[2], "w").write(big + " " * (limit - len(big)))
PY
echo "big_payload_bytes=$((16 * 1024 * 1024))" >>"$S"

PROBE="http://203.0.113.80:$HTTP_PORT/generate_204"
mkfifo "$ROOT/console" "$ROOT/hold"
(cd "$APP" && TARNVEL_WINSIM_PROBE_URL_PRIMARY="$PROBE" TARNVEL_WINSIM_PROBE_URL_SECONDARY="$PROBE" \
    exec "$INSTALL/tarnvel_tunnel_service" --console <"$ROOT/console" > >(stamp >"$ROOT/service.log") 2>&1) &
SERVICE=$!
PIDS+=("$SERVICE")
exec 9>"$ROOT/console"
for _ in $(seq 200); do "$CTL" round-trip 1 >/dev/null 2>&1 && break; sleep 0.05; done
sleep 1
echo "rss_idle_kib=$(rss_kib "$SERVICE" VmRSS)" >>"$S"
machine >"$ROOT/machine.before"

"$CTL" round-trip 10000 >>"$S"

# connect FILE: starts a session owned by a client that stays until fd 8 closes.
connect() {
    "$CTL" connect "$1" <"$ROOT/hold" >"$ROOT/connect.out" &
    HOLDER=$!
    exec 8>"$ROOT/hold"
    for _ in $(seq 1200); do grep -q '^connect_ms=' "$ROOT/connect.out" && break; sleep 0.1; done
}
release() {
    exec 8>&-
    wait "$HOLDER" || true
}
# Times the stop command and the machine's way back: the time of the last
# change seen (reads until the state equals the one before the session or has
# not changed for 10 reads) and whether it equals the state before.
stop_session() {  # prefix
    local t0 changed previous current stable=0
    t0=$(now_ms)
    "$CTL" stop | sed "s/^/$1/" >>"$S"
    changed=$(now_ms)
    previous=""
    for _ in $(seq 600); do
        current=$(machine)
        if [ "$current" != "$previous" ]; then
            changed=$(now_ms)
            previous=$current
            stable=0
        else
            stable=$((stable + 1))
        fi
        [ "$current" = "$(cat "$ROOT/machine.before")" ] && break
        [ "$stable" -ge 10 ] && break
        sleep 0.02
    done
    echo "${1}restored_ms=$((changed - t0))" >>"$S"
    machine | diff "$ROOT/machine.before" - >"$OUT/${1}machine.diff" && echo "${1}restored=1" >>"$S" ||
        echo "${1}restored=0" >>"$S"
}

connect "$ROOT/client.json"
cat "$ROOT/connect.out" >>"$S"
sleep 1
echo "rss_session_kib=$(rss_kib "$SERVICE" VmRSS)" >>"$S"
"$CTL" rate 4 >>"$S"
t0=$(now_ms)
"$BIN/tarnvel-winsim" show routes >/dev/null
echo "winsim_show_ms=$(($(now_ms) - t0))" >>"$S"
stop_session ""
release
LOG="$TARNVEL_WINSIM_ROOT/ProgramData/Tarnvel/logs/tunnel.log"
grep -a -o 'Stop completed in [0-9]*ms' "$LOG" | tail -1 | sed 's/.* in \([0-9]*\)ms/stop_completed_ms=\1/' >>"$S"
# The waits the connect sequence prescribes, as far as the log shows them.
python3 - "$LOG" >>"$S" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
probe = 0
pauses = 0
for kind, ms, attempt in re.findall(r"pre-ready (SOCKS|TUN path) probe OK \((\d+)ms\).*attempt=(\d+)", text):
    probe += int(ms)
    pauses += (int(attempt) - 1) * (800 if kind == "SOCKS" else 600)
print(f"probe_ms={probe}")
print(f"probe_pause_ms={pauses}")
print(f"probe_failed={len(re.findall(r'probe FAILED', text))}")
PY

# Peak while a 16 MiB start is processed.
echo 5 >"/proc/$SERVICE/clear_refs" 2>/dev/null || true
echo "hwm_before_big_kib=$(rss_kib "$SERVICE" VmHWM)" >>"$S"
connect "$ROOT/big.json"
sed 's/^/big_/' "$ROOT/connect.out" >>"$S"
echo "hwm_big_kib=$(rss_kib "$SERVICE" VmHWM)" >>"$S"
stop_session "big_"
release

echo >&9
wait "$SERVICE" || true
cp "$LOG" "$OUT/tunnel.log" 2>/dev/null || true
cp "$ROOT/service.log" "$OUT/service.log" 2>/dev/null || true

python3 "$HERE/bench/report.py" "$OUT"
