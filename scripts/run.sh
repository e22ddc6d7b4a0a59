#!/usr/bin/env bash
# The main job: builds the host build and shows a whole VPN session on a fresh
# emulated Windows machine: the service in console mode, a second real core as
# the VPN server on loopback, a session started with tarnvelctl, and the
# machine's routes, adapters and DNS before, while the tunnel is up and after
# the stop. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset host-release >/dev/null
cmake --build --preset host-release

bash scripts/demo-session.sh build/host-release/bin
