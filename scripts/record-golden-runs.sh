#!/usr/bin/env bash
# Records again the outcome of every image's set runs (tests/golden_runs/records/),
# after a deliberate change of behaviour: builds, re-records, shows what changed.
# Commit the records with a message that says why they changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
make -C "$root" build >/dev/null
"$root/build/host/tests/golden_runs/golden_runs_test" --record | sed "s|$root/||"
git -C "$root" status --short -- tests/golden_runs/records
