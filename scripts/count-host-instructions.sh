#!/bin/sh
# Host instructions the virtual board spends on a run of each program from
# reset, counted by callgrind: the same build gives the same counts to a few
# dozen instructions, whatever the machine's load.
# Usage: count-host-instructions.sh [SECONDS [PROGRAM...]]   (10 and every program without)
# Run from the source tree after make build. Extra vboard options go in
# VBOARD_OPTIONS (e.g. VBOARD_OPTIONS="--trace /dev/null").
set -eu

cd "$(dirname "$0")/.."
seconds=${1:-10}
case $seconds in
    ""|*[!0-9]*|0) echo "count-host-instructions: SECONDS is a whole number of seconds, not \"$seconds\"" >&2; exit 2 ;;
esac
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
    set -- $(awk '!/^#/ && NF { print $1 }' firmware/programs/program_table.txt)
fi
vboard=build/vboard/vboard
if ! command -v valgrind >/dev/null; then
    echo "count-host-instructions: needs valgrind (apt-get install valgrind)" >&2
    exit 2
fi
[ -x "$vboard" ] || { echo "count-host-instructions: no $vboard; run make build first" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf 'commit %s, %s s simulated each%s\n' "$(git rev-parse --short HEAD 2>/dev/null || echo '?')" "$seconds" \
    "${VBOARD_OPTIONS:+, options $VBOARD_OPTIONS}"
printf '%-18s %16s\n' program "host instr"
for program in "$@"; do
    image=build/firmware/$program.elf
    [ -f "$image" ] || { echo "count-host-instructions: no image $image" >&2; exit 2; }
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file="$out/$program.out" \
        "$vboard" run "$image" --for "${seconds}s" ${VBOARD_OPTIONS:-} >/dev/null 2>"$out/$program.log" ||
        { echo "count-host-instructions: $program failed:" >&2; cat "$out/$program.log" >&2; exit 1; }
    total=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$out/$program.log")
    [ -n "$total" ] || { echo "count-host-instructions: no count for $program" >&2; exit 1; }
    printf '%-18s %16d\n' "$program" "$total"
done
