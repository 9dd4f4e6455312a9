#!/usr/bin/env bash
# Cleans a folder in N shards with GNU parallel, on this machine or on the machines of an sshlogin file, then
# merges the shards' summaries into OUTDIR/.tessivo-batch/summary.csv and summary.json.
#
# Usage: deploy/parallel-example.sh INPUT OUTDIR N [SSHLOGINFILE] [-- tessivo-cli batch options]
#   deploy/parallel-example.sh ~/season ~/season-clean 4                      # 4 shards here, 1 core each
#   deploy/parallel-example.sh /nfs/archive /nfs/clean 32 hosts.txt -- --role Vocal
# With an sshlogin file, INPUT and OUTDIR must be at the same path on every machine (a shared mount) and
# tessivo-cli on each one's PATH (or TESSIVO_CLI names it). Running it again finishes an interrupted job.
set -euo pipefail

if (($# < 3)); then
  echo "usage: deploy/parallel-example.sh INPUT OUTDIR N [SSHLOGINFILE] [-- batch options]" >&2
  exit 2
fi
input="$1"
outdir="$2"
count="$3"
shift 3
where=(-j "$count")
local=(--jobs 1) # shards side by side on one machine share its cores
if (($#)) && [[ "$1" != "--" ]]; then
  where=(--sshloginfile "$1")
  local=()
  shift
fi
[[ "${1:-}" == "--" ]] && shift
cli="${TESSIVO_CLI:-tessivo-cli}"

# -q passes every word as it is, spaces and all; --halt never lets the other shards finish when one has a
# failed file. On other machines each shard uses all their cores unless a --jobs is among the options.
status=0
parallel --will-cite -q --halt never "${where[@]}" \
  "$cli" batch "$input" -O "$outdir" --shard "{}/$count" "${local[@]}" "$@" ::: $(seq 0 $((count - 1))) || status=1
"$cli" batch --merge "$outdir" || status=1
exit "$status"
