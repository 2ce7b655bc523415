# User entry points. Each installs what is missing first.
#   make build   firmware images and the virtual board
#   make run     run a program on the virtual board in real time
#                (PROGRAM=tick_blink FOR=30s by default)
#   make test    build everything and run every test
#   make size    flash and RAM use of every image

# Recipes run under bash with pipefail, so a build filtered for quiet output
# still fails when the build does; no "Entering directory" lines from the
# makes that CMake's build runs.
SHELL       := /bin/bash
.SHELLFLAGS := -o pipefail -c
MAKEFLAGS   += --no-print-directory

ROOT      := $(CURDIR)
BUILD     := $(ROOT)/build
FW_BUILD  := $(BUILD)/firmware-build
HOST_BUILD:= $(BUILD)/host
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM   ?= tick_blink
FOR       ?= 30s
FW_LTO    ?= ON
HOST_LTO  ?= OFF
PROGRAMS   = $(shell awk '!/^\#/ && NF { print $$1 }' $(ROOT)/firmware/programs/program_table.txt)
# Leaves out the "Built target" line of every target, most of them already up to date.
QUIET      = | { grep -v --line-buffered '^\[ *[0-9]*%\] Built target' || true; }

.PHONY: all deps firmware host build check-program run test size clean

all: build

deps:
	@$(ROOT)/scripts/install-deps.sh

firmware: deps
	@cmake -S $(ROOT)/firmware -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/arm-none-eabi.cmake \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images -DFW_LTO=$(FW_LTO) >/dev/null
	@cmake --build $(FW_BUILD) -j $(JOBS) $(QUIET)

host: deps
	@cmake -S $(ROOT) -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_OUTPUT_DIR=$(BUILD)/vboard \
	    -DHOST_LTO=$(HOST_LTO) \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images >/dev/null
	@cmake --build $(HOST_BUILD) -j $(JOBS) $(QUIET)

build: firmware host

# A program name that is not in the table is refused before anything builds.
check-program:
	@if ! printf '%s\n' $(PROGRAMS) | grep -qx -- '$(PROGRAM)'; then \
	    echo "make run: no program \"$(PROGRAM)\"; the programs are:" >&2; \
	    printf '  %s\n' $(PROGRAMS) >&2; exit 2; fi

run: check-program build
	$(BUILD)/vboard/vboard run $(BUILD)/firmware/$(PROGRAM).elf --realtime --for $(FOR) --leds

test: build
	@ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

size: firmware
	@$(ROOT)/scripts/size-report.sh $(BUILD)/firmware

clean:
	rm -rf $(BUILD)
