#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test ppmcov.
# Safe to run more than once: it installs only packages that are missing.
set -euo pipefail

packages=(cmake g++ make liblapack-dev libgtest-dev python3 python3-numpy python3-matplotlib)
if [ "${1:-}" = "--with-extras" ]; then
  shift
  packages+=("$@")
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "ppmcov needs these packages: ${missing[*]}" >&2
  echo "Install them (as root: apt-get install ${missing[*]}) and run this again." >&2
  exit 1
fi
