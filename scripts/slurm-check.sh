#!/usr/bin/env bash
# Runs deploy/slurm-array.sh on a single-node Slurm started here (Debian package slurm-wlm, with munge):
# a 4-task array over a folder, the merge as a job that waits for the array, then compares the merged
# summary (timings aside) and the outputs with one unsharded run. Starts munged, slurmctld and slurmd with
# a configuration of its own under the work folder and stops what it started.
#
# Usage: slurm-check.sh INPUT [--build DIR] [--work DIR] [--tasks N]
#   INPUT: a folder of recordings, e.g. the one scripts/batch-check.sh leaves in its work folder.
# Needs root (slurmd runs the jobs as the submitting user) and python3 for the comparison. Not run in CI.
# Exits 0 when the check passed, 1 when it failed, 77 when Slurm is not installed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(($#)) || { echo "usage: slurm-check.sh INPUT [--build DIR] [--work DIR] [--tasks N]" >&2; exit 2; }
input="$(cd "$1" && pwd)"
shift
build="$root/build"
work=""
tasks=4
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --tasks) tasks="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
for tool in slurmctld slurmd sbatch munged python3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed (slurm-wlm, munge)"; exit 77; }
done
cli="$(cd "$build/tools/cli" && pwd)/tessivo-cli"
[[ -x "$cli" ]] || { echo "build $cli first" >&2; exit 2; }

work="$(mkdir -p "${work:-$(mktemp -d)}" && cd "${work:-.}" && pwd)"
rm -rf "$work/slurm" "$work/out-slurm" "$work/out-whole"
mkdir -p "$work/slurm/state" "$work/slurm/spool" "$work/slurm/log" "$work/munge"
node="$(hostname -s)"
cpus="$(nproc)"
export SLURM_CONF="$work/slurm/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=tessivo-check
SlurmctldHost=$node
SlurmUser=root
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/log/slurmctld.log
SlurmdLogFile=$work/slurm/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
munged --foreground --socket="$work/munge/munge.socket" --pid-file="$work/munge/munged.pid" \
  --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" --force >/dev/null 2>&1 &
pids+=($!)
sleep 1
slurmctld -D -i >"$work/slurm/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D >"$work/slurm/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
  sinfo -h -o %T 2>/dev/null | grep -q idle && break
  sleep 1
done
sinfo -h -o "%P %D %C %T" | sed 's/^/node: /'

export TESSIVO_CLI="$cli"
last=$((tasks - 1))
array=$(sbatch --parsable --chdir="$work" --array="0-$last" --cpus-per-task=1 \
  --output="$work/slurm/log/task-%a.log" "$root/deploy/slurm-array.sh" "$input" "$work/out-slurm")
merge=$(sbatch --parsable --chdir="$work" --dependency="afterany:$array" --output="$work/slurm/log/merge.log" \
  --wrap "'$cli' batch --merge '$work/out-slurm'")
echo "array job $array ($tasks tasks), merge job $merge"
for _ in $(seq 900); do
  [[ -z "$(squeue -h -j "$array,$merge" 2>/dev/null)" ]] && break
  sleep 1
done
for k in $(seq 0 "$last"); do tail -1 "$work/slurm/log/task-$k.log" | sed "s/^/task $k: /"; done
sed 's/^/merge: /' "$work/slurm/log/merge.log"

"$cli" batch "$input" -O "$work/out-whole" >/dev/null 2>&1 || true
strip() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); [f.pop("seconds") for f in d["files"]]; print(json.dumps(d, sort_keys=True))' "$1"; }
status=0
if [[ "$(strip "$work/out-slurm/.tessivo-batch/summary.json")" == "$(strip "$work/out-whole/.tessivo-batch/summary.json")" ]]; then
  echo "ok: merged summary equals the unsharded one (timings aside)"
else
  echo "FAILED: merged summary differs from the unsharded one"; status=1
fi
if diff -r -q -x .tessivo-batch -x 'summary*' "$work/out-slurm" "$work/out-whole" >/dev/null; then
  echo "ok: outputs equal the unsharded run's"
else
  echo "FAILED: outputs differ from the unsharded run's"; status=1
fi
exit "$status"
