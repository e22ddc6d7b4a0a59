#!/usr/bin/env bash
# A whole VPN session on a fresh emulated machine: a second real core (v2ray)
# acts as the VPN server on loopback and sends every connection to a local
# HTTP server; the service runs in console mode and tarnvelctl starts the
# session from docs/examples/vpn-session.json. The machine's routes, adapters
# and DNS are printed before, while the tunnel is up and after the stop.
#
# usage: scripts/demo-session.sh <host build bin folder>
set -euo pipefail

BIN=$(cd "${1:?usage: $0 <host build bin folder>}" && pwd)
STANDINS=$(cd "$BIN/../standins" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT=$(mktemp -d /tmp/tarnvel-demo-XXXXXX)
APP="$ROOT/app"
export TARNVEL_WINSIM_ROOT="$ROOT/machine"
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${KEEP_DEMO:-}" ] || rm -rf "$ROOT"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {  # host port
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}
section() { printf '\n===== %s =====\n' "$1"; }
machine() {
    "$BIN/tarnvel-winsim" show routes
    "$BIN/tarnvel-winsim" show adapters
    "$BIN/tarnvel-winsim" show dns
}

mkdir -p "$APP" "$TARNVEL_WINSIM_ROOT"
"$BIN/tarnvel-winsim" init >/dev/null

# The components the UI installs next to itself: the core (v2ray behind its
# adapter), the tun2socks stand-in, the data files and wintun.dll.
cp "$STANDINS/v2ray/xray.exe" "$APP/xray.exe"
cp "$STANDINS/tun2socks.exe" "$APP/tun2socks.exe"
: >"$APP/geoip.dat"
: >"$APP/geosite.dat"
echo "wintun stand-in" >"$APP/wintun.dll"

HTTP_PORT=$(free_port)
SERVER_PORT=$(free_port)
SOCKS_PORT=$(free_port)
USER_ID=6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d

# The web, as far as this demo goes: one HTTP server on loopback.
python3 -m http.server "$HTTP_PORT" --bind 127.0.0.1 --directory "$ROOT" >/dev/null 2>&1 &
PIDS+=($!)

# The VPN server: vmess in, every connection redirected to the HTTP server.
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

section "machine before"
machine

# The probes go to a documentation address that only the tunnel (and the
# server's redirect) brings to the HTTP server.
PROBE="http://203.0.113.80:$HTTP_PORT/generate_204"
# Console mode runs until Enter; its standard input is a pipe kept open here.
mkfifo "$ROOT/console"
(cd "$APP" && TARNVEL_WINSIM_PROBE_URL_PRIMARY="$PROBE" TARNVEL_WINSIM_PROBE_URL_SECONDARY="$PROBE" \
    exec "$BIN/tarnvel_tunnel_service" --console <"$ROOT/console" >"$ROOT/service.log" 2>&1) &
SERVICE=$!
PIDS+=($SERVICE)
exec 9>"$ROOT/console"
for _ in $(seq 100); do "$BIN/tarnvelctl" ping >/dev/null 2>&1 && break; sleep 0.1; done

section "start"
# The service stops a session whose owner has exited, so tarnvelctl stays as
# the owner (--hold), as the UI does, until its standard input closes.
mkfifo "$ROOT/owner"
"$BIN/tarnvelctl" start --hold "$ROOT/client.json" <"$ROOT/owner" &
OWNER=$!
PIDS+=($OWNER)
exec 8>"$ROOT/owner"
for _ in $(seq 300); do
    "$BIN/tarnvelctl" --json status | grep -q '"tunnel":true' && break
    sleep 0.1
done

section "tunnel up"
for _ in 1 2 3; do "$BIN/tarnvelctl" status --json; sleep 1; done
"$BIN/tarnvelctl" status
machine

section "stop"
"$BIN/tarnvelctl" stop
exec 8>&-
wait "$OWNER" || true
"$BIN/tarnvelctl" status

section "machine after"
machine

# Enter stops the service the way an operator would.
echo >&9
wait "$SERVICE" || true

section "tunnel log"
cat "$TARNVEL_WINSIM_ROOT/ProgramData/Tarnvel/logs/tunnel.log"
