#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing.
# Idempotent and quiet when everything is present. Usage: install-deps.sh [extra packages...]
set -euo pipefail

packages=(
  g++ cmake make pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  cyclonedds-dev cyclonedds-tools
  libxml2-dev libxslt1-dev libsqlite3-dev sqlite3 jq iproute2
  libcivetweb-dev prometheus-cpp-dev nlohmann-json3-dev libssl-dev openssl libcurl4-openssl-dev prometheus curl
  librapidxml-dev libjsonparser-dev
  libfastrtps-dev fastddsgen
  openjdk-17-jdk-headless
  chromium
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
echo "install-deps: done"
