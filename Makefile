# User entry points. Each installs what is missing first.
#   make build   firmware images and the virtual board
#   make run     run a program on the virtual board in real time (the
#                interactive view in a terminal, the LED lines otherwise)
#                (PROGRAM=tick_blink FOR=30s by default)
#   make test    build everything and run every test (with a short run of
#                each fuzz target)
#   make fuzz    run each fuzz target for FUZZ_TIME seconds (600 by default)
#   make test-sanitize  every test under ASan and UBSan, in build/sanitize
#   make size    flash and RAM use of every image
#   make bench-count  host instructions per simulated second and per guest
#                instruction, counted by callgrind (not part of make test)
#   make shadow  every image's shadow execution against Unicorn, longer
#                than make test's (SHADOW_INSTRUCTIONS per image, 20 million)
# FW_LTO=ON|OFF and HOST_LTO=ON|OFF, given once, stay for later builds.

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
# FW_LTO (ON by default) and HOST_LTO (OFF by default) are kept in each build
# folder: given once, they stay until given again, so a later make build,
# make size or make test builds the same way.
FW_LTO    ?=
HOST_LTO  ?=
PROGRAMS   = $(shell awk '!/^\#/ && NF { print $$1 }' $(ROOT)/firmware/programs/program_table.txt)
# Leaves out the "Built target" line of every target, most of them already up to date.
QUIET      = | { grep -v --line-buffered '^\[ *[0-9]*%\] Built target' || true; }

.PHONY: all deps firmware host build check-program run sanitize-config fuzz-build test fuzz test-sanitize size bench-count shadow clean

all: build

deps:
	@$(ROOT)/scripts/install-deps.sh

firmware: deps
	@cmake -S $(ROOT)/firmware -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/arm-none-eabi.cmake \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images $(if $(FW_LTO),-DFW_LTO=$(FW_LTO)) >/dev/null
	@cmake --build $(FW_BUILD) -j $(JOBS) $(QUIET)

host: deps
	@cmake -S $(ROOT) -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_OUTPUT_DIR=$(BUILD)/vboard \
	    $(if $(HOST_LTO),-DHOST_LTO=$(HOST_LTO)) \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images >/dev/null
	@cmake --build $(HOST_BUILD) -j $(JOBS) $(QUIET)

build: firmware host

# A program name that is not in the table is refused before anything builds.
check-program:
	@if ! printf '%s\n' $(PROGRAMS) | grep -qx -- '$(PROGRAM)'; then \
	    echo "make run: no program \"$(PROGRAM)\"; the programs are:" >&2; \
	    printf '  %s\n' $(PROGRAMS) >&2; exit 2; fi

# In a terminal the interactive view (until q, or for FOR when it is given);
# otherwise the LED lines for FOR.
RUN_IMAGE := $(BUILD)/vboard/vboard run $(BUILD)/firmware/$(PROGRAM).elf
run: check-program build
	@if [ -t 0 ] && [ -t 1 ]; then \
	    $(RUN_IMAGE) --interactive $(if $(filter command line environment,$(origin FOR)),--for $(FOR)); \
	else \
	    $(RUN_IMAGE) --realtime --for $(FOR) --leds; \
	fi

# The sanitizer build: the whole host project built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, with the libFuzzer targets
# of fuzz/, in build/sanitize (its command is build/sanitize/vboard/vboard;
# build/vboard/vboard stays the plain build's).
SAN_BUILD    := $(BUILD)/sanitize
SAN_FLAGS    := -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SAN_ENV      := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_SECONDS ?= 5
FUZZ_TIME    ?= 600
sanitize-config: deps
	@cmake -S $(ROOT) -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_C_FLAGS="$(SAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" \
	    -DVBOARD_FUZZ=ON -DFUZZ_SECONDS=$(FUZZ_SECONDS) \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images >/dev/null

fuzz-build: sanitize-config
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target fuzz_targets $(QUIET)

# Every test, then each fuzz target for FUZZ_SECONDS from its seeds.
test: build fuzz-build
	@ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)
	@$(SAN_ENV) ctest --test-dir $(SAN_BUILD) -L fuzz --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_TIME seconds (make fuzz FUZZ_TIME=3600), one after
# the other, with what it finds kept in build/sanitize/fuzz/found/<target>; a
# crash leaves its input in build/sanitize/fuzz/ and stops.
fuzz: fuzz-build
	@for target in $(SAN_BUILD)/fuzz/*_fuzz; do \
	    name=$$(basename $$target _fuzz); echo "fuzz: $$name for $(FUZZ_TIME) s"; \
	    mkdir -p $(SAN_BUILD)/fuzz/found/$$name; \
	    $(SAN_ENV) $$target -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	        -artifact_prefix=$(SAN_BUILD)/fuzz/$$name- $(SAN_BUILD)/fuzz/found/$$name $(ROOT)/fuzz/corpus/$$name \
	        2>&1 | grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==|SUMMARY|.*runtime error)' || exit 1; \
	done

# Every test again (but the golden runs), the fuzz targets' short runs among them, in the sanitizer build.
# The golden runs are left out: they replay minutes of busy guest code through
# the command, which the sanitizers slow tenfold, and every path they take is
# run by the plain build's suite.
# The shadow runs compare 200,000 instructions per image there.
test-sanitize: firmware sanitize-config
	@cmake --build $(SAN_BUILD) -j $(JOBS) $(QUIET)
	@$(SAN_ENV) SHADOW_INSTRUCTIONS=200000 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -LE golden

# The shadow tests with SHADOW_INSTRUCTIONS compared per image.
SHADOW_INSTRUCTIONS ?= 20000000
shadow: build
	@SHADOW_INSTRUCTIONS=$(SHADOW_INSTRUCTIONS) ctest --test-dir $(HOST_BUILD) -L shadow --output-on-failure -j $(JOBS)

size: firmware
	@echo "images linked with FW_LTO=$$(sed -n 's/^FW_LTO:BOOL=//p' $(FW_BUILD)/CMakeCache.txt)"
	@$(ROOT)/scripts/size-report.sh $(BUILD)/firmware

bench-count: build
	@$(ROOT)/scripts/bench-count.sh

clean:
	rm -rf $(BUILD)
