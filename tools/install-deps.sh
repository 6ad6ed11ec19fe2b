#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and only
# those that are missing. Usage: tools/install-deps.sh [run|test]
set -euo pipefail

# liblo-tools (oscsend, oscdump) to control and watch the program; the tests use them too.
run_packages=(cmake g++ make pkg-config libjson-c-dev liboscpack-dev libutf8proc-dev libpng-dev
              libavahi-client-dev liblo-tools)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev iproute2 util-linux
               clang libclang-rt-14-dev avahi-daemon avahi-utils dbus)

wanted=("${run_packages[@]}")
if [ "${1:-test}" = test ]; then wanted+=("${test_packages[@]}"); fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# avahi-daemon and dbus are for tests, which start their own in private namespaces:
# keep their package scripts from starting system-wide daemons on the real network.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
