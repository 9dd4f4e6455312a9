#!/usr/bin/env bash
# Load test of tessivo-companion with wrk (Debian package wrk): requests per second and latency
# percentiles with 8 concurrent connections, then resident memory before and after at least 100,000
# further requests. Usage: benchmarks/companion/load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-20}"
companion="$build/tools/companion/tessivo-companion"
script="$root/benchmarks/companion/post-plan.lua"
work="$(mktemp -d)"

# The request log goes to a file, as it would to the journal.
"$companion" --port 0 2> "$work/companion.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do grep -q "listening on" "$work/companion.log" && break; sleep 0.05; done
port="$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/companion.log")"
url="http://127.0.0.1:$port"
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
requests() { grep -c " POST /plan 200 " "$work/companion.log" || true; }

echo "== warm-up"
wrk -t2 -c8 -d3s -s "$script" "$url" > /dev/null
echo "after $(requests) requests: RSS $(rss)"

echo "== 8 connections, ${seconds}s"
wrk -t8 -c8 -d"${seconds}s" --latency -s "$script" "$url"
echo "after $(requests) requests: RSS $(rss)"

echo "== until at least 100,000 more requests"
start="$(requests)"
while (( $(requests) - start < 100000 )); do
  wrk -t8 -c8 -d10s -s "$script" "$url" > /dev/null
  echo "after $(requests) requests: RSS $(rss)"
done
