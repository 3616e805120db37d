#!/usr/bin/env bash
# Compiler, build system, test framework and the core libraries of the service.
set -euo pipefail
source "$ROOT/scripts/lib/apt.sh"
ensure_debs build-essential cmake ninja-build ccache pkg-config git \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libspdlog-dev \
  libssl-dev libcurl4-openssl-dev libargon2-dev libzip-dev \
  nodejs npm wrk curl zip
