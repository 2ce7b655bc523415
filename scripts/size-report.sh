#!/bin/sh
# Flash and RAM use of every image in a folder, from its section table:
#   flash = sections placed in flash + the load image of .data
#   RAM   = .data + .bss + the heap/stack reserve (._user_heap_stack)
# Usage: size-report.sh <image dir>
set -eu

dir=${1:?usage: size-report.sh <image dir>}
SIZE=${SIZE:-arm-none-eabi-size}
FLASH_TOTAL=131072
RAM_TOTAL=20480

set -- "$dir"/*.elf
if [ ! -e "$1" ]; then
    echo "no images in $dir" >&2
    exit 1
fi

printf '%-20s %8s %8s %8s %8s\n' image flash "of 128K" RAM "of 20K"
for elf in "$@"; do
    # SysV format: one "name size address" line per section.
    "$SIZE" -A -d "$elf" | awk -v name="$(basename "$elf" .elf)" -v ft=$FLASH_TOTAL -v rt=$RAM_TOTAL '
        $3 ~ /^[0-9]+$/ {
            addr = $3 + 0
            if (addr >= 134217728 && addr < 134217728 + ft) flash += $2
            if (addr >= 536870912 && addr < 536870912 + rt) ram += $2
            if ($1 == ".data") flash += $2
        }
        END { printf "%-20s %8d %7.2f%% %8d %7.2f%%\n", name, flash, 100 * flash / ft, ram, 100 * ram / rt }'
done
