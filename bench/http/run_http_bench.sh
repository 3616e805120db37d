#!/usr/bin/env bash
# Throughput and latency of the HTTP layer: wrk against a trivial JSON route, then a new
# client's latency while 500 idle keep-alive connections are open.
#   bench/http/run_http_bench.sh [build_dir=build] [port=8088]
set -euo pipefail
BUILD="${1:-build}"
PORT="${2:-8088}"
"$BUILD/bench/http/http_bench_server" "$PORT" 1 4 &
SERVER=$!
trap 'kill -TERM $SERVER 2>/dev/null; wait $SERVER 2>/dev/null || true' EXIT
sleep 0.5
echo "== wrk -t2 -c64 -d10s --latency /bench/json"
wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$PORT/bench/json"
echo "== 500 idle keep-alive connections + new clients"
"$BUILD/bench/http/http_idle_probe" "$PORT" 500 200 /api/health
