#!/usr/bin/env bash
# Builds both builds and runs every test. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== static checks"
bash scripts/check-format.sh
bash scripts/check-layering.sh

echo "== win64 build (mingw-w64)"
cmake --preset win64 >/dev/null
cmake --build --preset win64

echo "== host build (ASan + UBSan)"
cmake --preset host >/dev/null
cmake --build --preset host

echo "== host tests"
ctest --preset host -j"$(nproc)"
