#!/usr/bin/env bash
# Requests/s and p99 of GET /api/events (50 events) and GET /api/health under wrk, and the
# latency of a new client while 500 idle keep-alive connections are open.
# Usage: bench/api/run_api_bench.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
API="$BUILD/src/api/app/orlune-api"
WORK="$(mktemp -d)"
trap 'kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT
cd "$WORK"
ADMIN_API_KEY=bench FACE_MODE=demo "$API" --port 0 > service.log 2>&1 &
PID=$!
for _ in $(seq 100); do
  PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' service.log | grep -o '[0-9]*$' || true)
  [ -n "$PORT" ] && break
  sleep 0.1
done
BASE="http://127.0.0.1:$PORT"
curl -s -H 'X-Admin-Key: bench' -F name="Photographer" -F email=p@example.com "$BASE/api/photographers" > photographer.json
PHOTOGRAPHER=$(sed -E 's/.*"id":"([^"]+)".*/\1/' photographer.json)
for i in $(seq 50); do
  curl -s -o /dev/null -H 'X-Admin-Key: bench' -F name="Event $i" -F event_date="2026-05-$(printf %02d $(( (i % 28) + 1 )))" \
    -F photographer_ids="$PHOTOGRAPHER" "$BASE/api/events"
done
echo "events listed: $(curl -s "$BASE/api/events" | grep -o '"event_code"' | wc -l)"
for path in /api/events /api/health; do
  echo "== wrk -t2 -c64 -d10s $path"
  wrk -t2 -c64 -d10s --latency "$BASE$path" | grep -E 'Requests/sec|99%|50%|Latency'
done
if [ -x "$BUILD/bench/http/http_idle_probe" ]; then
  echo "== new client while 500 idle keep-alive connections are open"
  "$BUILD/bench/http/http_idle_probe" "$PORT" 500 200 || true
fi
