#!/usr/bin/env bash
# The portable core includes no operating-system header: only platform/win32
# may include Windows headers, only platform/host POSIX and Linux ones.
set -euo pipefail
cd "$(dirname "$0")/.."
core_dirs=(log service ipc manager vpn wintun xrayconfig routing dns split proxy)
existing=()
for dir in "${core_dirs[@]}" platform; do
  [[ -d $dir ]] && existing+=("$dir")
done
os_headers='#\s*include\s*[<"](windows\.h|winsock2\.h|ws2tcpip\.h|iphlpapi\.h|fwpmu\.h|winhttp\.h|wininet\.h|setupapi\.h|unistd\.h|fcntl\.h|pthread\.h|spawn\.h|signal\.h|poll\.h|dlfcn\.h|sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|linux/[a-z_]+\.h)[>"]'
violations=$(grep -rnE "$os_headers" "${existing[@]}" --include='*.cpp' --include='*.h' \
  | grep -vE '^platform/(win32|host)/' || true)
if [[ -n $violations ]]; then
  echo "OS headers outside platform/win32 and platform/host:"
  echo "$violations"
  exit 1
fi
win_in_host=$(grep -rnE '#\s*include\s*[<"]windows\.h[>"]' platform/host || true)
if [[ -n $win_in_host ]]; then
  echo "Windows headers in the host backend:"
  echo "$win_in_host"
  exit 1
fi
echo "layering: core is free of OS headers"
