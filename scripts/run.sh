#!/usr/bin/env bash
# The main job: builds the host build and runs the service in console mode on
# a fresh emulated Windows machine. Press Enter to stop it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset host-release >/dev/null
cmake --build --preset host-release

machine_root="$PWD/build/run-machine"
rm -rf "$machine_root"
mkdir -p "$machine_root"
export TARNVEL_WINSIM_ROOT="$machine_root"

echo "Emulated machine: $machine_root"
./build/host-release/bin/tarnvel_tunnel_service --console
echo
echo "Support log ($machine_root/ProgramData/Tarnvel/logs/tunnel.log):"
cat "$machine_root/ProgramData/Tarnvel/logs/tunnel.log"
