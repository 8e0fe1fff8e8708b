#!/usr/bin/env bash
# The demo: starts the services that exist over loopback and shows data moving through them.
set -euo pipefail
build=${1:-build}
echo "The demo will start a routing service between two DDS domains on loopback,"
echo "publish samples into one domain and show them arriving in the other."
echo "No service is built yet; nothing to run."
