#!/usr/bin/env bash
#SBATCH --job-name=tessivo-batch
#SBATCH --array=0-7
#SBATCH --cpus-per-task=4
#SBATCH --output=tessivo-batch-%A_%a.log
# Cleans a folder with a Slurm job array: each array task runs "tessivo-cli batch --shard K/N" with K its
# index within the array and N the array's size, on as many cores as Slurm gave it. INPUT and OUTDIR must be
# on storage every node sees at the same path; all tasks write into the same OUTDIR, each its own
# summary-shard-K-of-N files. A task ends with status 1 when one of its files failed.
#
#   jobid=$(sbatch --parsable deploy/slurm-array.sh /data/season /data/season-clean --role Vocal)
#   sbatch --dependency=afterany:$jobid --wrap "tessivo-cli batch --merge /data/season-clean"
#
# Change the array's size with sbatch --array=0-(N-1). Resubmitting the same command runs only what is not
# done. TESSIVO_CLI names the program when it is not on PATH.
set -euo pipefail

if (($# < 2)); then
  echo "usage: sbatch deploy/slurm-array.sh INPUT OUTDIR [tessivo-cli batch options]" >&2
  exit 2
fi
: "${SLURM_ARRAY_TASK_ID:?submit this script with sbatch as a job array}"
input="$1"
outdir="$2"
shift 2
shard=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
count="${SLURM_ARRAY_TASK_COUNT:-1}"

exec "${TESSIVO_CLI:-tessivo-cli}" batch "$input" -O "$outdir" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$shard/$count" "$@"
