#!/bin/sh
# Flash and RAM use of every image in a folder against its budget, from its
# section table:
#   flash = sections placed in flash + the load image of .data, against the
#           image's row of size_budgets.txt (or its default)
#   RAM   = .data + .bss + the heap/stack reserve (._user_heap_stack), against
#           the chip's 20 KB
# Usage: size-report.sh <image dir> [<budgets file>]
set -eu

dir=${1:?usage: size-report.sh <image dir> [<budgets file>]}
budgets=${2:-$(dirname "$0")/../firmware/programs/size_budgets.txt}
SIZE=${SIZE:-arm-none-eabi-size}
FLASH_TOTAL=131072
RAM_TOTAL=20480

set -- "$dir"/*.elf
if [ ! -e "$1" ]; then
    echo "no images in $dir" >&2
    exit 1
fi

budget_of() {
    awk -v name="$1" '/^[a-z]/ { b[$1] = $2 } END { print (name in b) ? b[name] : b["default"] }' "$budgets"
}

printf '%-22s %7s %7s %6s   %6s %6s %6s\n' image flash budget used RAM "of" used
for elf in "$@"; do
    name=$(basename "$elf" .elf)
    # SysV format: one "name size address" line per section.
    "$SIZE" -A -d "$elf" | awk -v name="$name" -v budget="$(budget_of "$name")" -v ft=$FLASH_TOTAL -v rt=$RAM_TOTAL '
        $3 ~ /^[0-9]+$/ {
            addr = $3 + 0
            if (addr >= 134217728 && addr < 134217728 + ft) flash += $2
            if (addr >= 536870912 && addr < 536870912 + rt) ram += $2
            if ($1 == ".data") flash += $2
        }
        END {
            printf "%-22s %7d %7d %5.1f%%   %6d %6d %5.1f%%%s\n", name, flash, budget, 100 * flash / budget,
                   ram, rt, 100 * ram / rt, (flash > budget || ram > rt) ? "  OVER BUDGET" : ""
        }'
done
