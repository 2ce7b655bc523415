#!/usr/bin/env bash
# Host instructions the virtual board spends, counted by callgrind, which
# gives the same counts whatever the machine's load:
#   - each program, run for SHORT and for LONG simulated seconds: host
#     instructions per simulated second of the steady state (long minus short,
#     so start-up and the program's set-up drop out); the PWM programs also
#     with a pin trace written;
#   - busy code (tick_blink without fast-forward, every instruction of its
#     idle loop executed): host instructions per guest instruction.
# Usage: bench-count.sh [PROGRAM...]   (every program without)
# VBOARD and IMAGE_DIR pick another build (build/vboard/vboard and
# build/firmware by default); JOBS runs that many counts at once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
vboard=${VBOARD:-$root/build/vboard/vboard}
images=${IMAGE_DIR:-$root/build/firmware}
jobs=${JOBS:-$(nproc)}
short=3 long=8                    # simulated seconds, each program
busy_short=0.05 busy_long=0.15    # simulated seconds of busy code

command -v valgrind >/dev/null || { echo "bench-count: needs valgrind (apt-get install valgrind)" >&2; exit 2; }
[ -x "$vboard" ] || { echo "bench-count: no $vboard; run make build first" >&2; exit 2; }
if [ $# -eq 0 ]; then
    set -- $(awk '!/^#/ && NF { print $1 }' "$root/firmware/programs/program_table.txt")
fi
for program in "$@"; do
    [ -f "$images/$program.elf" ] || { echo "bench-count: no image $images/$program.elf" >&2; exit 2; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One count: NAME PROGRAM SECONDS [OPTIONS...] leaves "<host> <guest>" in $out/NAME.
count() {
    local name=$1 program=$2 seconds=$3
    shift 3
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$vboard" run "$images/$program.elf" --for "${seconds}s" "$@" >/dev/null 2>"$out/$name.log" ||
        { echo "bench-count: $name failed:" >&2; cat "$out/$name.log" >&2; return 1; }
    local host guest
    host=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$out/$name.log")
    guest=$(sed -n 's/^vboard: simulated .* s, \([0-9]*\) instructions.*/\1/p' "$out/$name.log")
    [ -n "$host" ] && [ -n "$guest" ] || { echo "bench-count: no count in $name's output" >&2; return 1; }
    echo "$host $guest" >"$out/$name"
}
export -f count
export vboard images out

# The runs: name, program, options.
runs=()
for program in "$@"; do
    runs+=("$program|$program|")
    case $program in
        dimmer_fixed|dimmer_adjust) runs+=("$program.trace|$program|--trace /dev/null") ;;
    esac
done
busy=""
for program in "$@"; do [ "$program" = tick_blink ] && busy=yes; done

{
    for run in "${runs[@]}"; do
        IFS='|' read -r name program options <<<"$run"
        echo "$name.short $program $short $options"
        echo "$name.long $program $long $options"
    done
    if [ -n "$busy" ]; then
        echo "busy.short tick_blink $busy_short --no-fast-forward"
        echo "busy.long tick_blink $busy_long --no-fast-forward"
    fi
} | sed 's/ *$//' | xargs -P "$jobs" -L 1 bash -c 'count "$@"' _

if [ -n "${VBOARD:-}" ]; then
    printf 'host instructions (callgrind), %s\n' "$vboard"
else
    printf 'host instructions (callgrind), commit %s\n' "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
fi
printf '%-18s %-18s %14s\n' program options "per simulated s"
for run in "${runs[@]}"; do
    IFS='|' read -r name program options <<<"$run"
    read -r h1 _ <"$out/$name.short"
    read -r h2 _ <"$out/$name.long"
    awk -v p="$program" -v o="$options" -v a="$h1" -v b="$h2" -v s="$short" -v l="$long" \
        'BEGIN { printf "%-18s %-18s %12.2f M\n", p, o, (b - a) / (l - s) / 1e6 }'
done
if [ -n "$busy" ]; then
    read -r h1 g1 <"$out/busy.short"
    read -r h2 g2 <"$out/busy.long"
    awk -v a="$h1" -v b="$h2" -v c="$g1" -v d="$g2" \
        'BEGIN { printf "busy code (tick_blink --no-fast-forward): %.1f host instructions per guest instruction\n", (b - a) / (d - c) }'
fi
printf '(the steady state: a %s s run subtracted from a %s s one; busy code %s s from %s s)\n' \
    "$short" "$long" "$busy_short" "$busy_long"
