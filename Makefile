# User entry points. Each installs what is missing first.
#   make build   firmware images and the virtual board
#   make run     run a program on the virtual board in real time
#                (PROGRAM=tick_blink FOR=30s by default)
#   make test    build everything and run every test
#   make size    flash and RAM use of every image

ROOT      := $(CURDIR)
BUILD     := $(ROOT)/build
FW_BUILD  := $(BUILD)/firmware-build
HOST_BUILD:= $(BUILD)/host
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM   ?= tick_blink
FOR       ?= 30s
FW_LTO    ?= ON

.PHONY: all deps firmware host build run test size clean

all: build

deps:
	@$(ROOT)/scripts/install-deps.sh

firmware: deps
	@cmake -S $(ROOT)/firmware -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/arm-none-eabi.cmake \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images -DFW_LTO=$(FW_LTO) >/dev/null
	@cmake --build $(FW_BUILD) -j $(JOBS)

host: deps
	@cmake -S $(ROOT) -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DIMAGE_DIR=$(BUILD)/firmware -DTEST_IMAGE_DIR=$(BUILD)/test-images >/dev/null
	@cmake --build $(HOST_BUILD) -j $(JOBS)

build: firmware host

run: build
	$(BUILD)/vboard/vboard run $(BUILD)/firmware/$(PROGRAM).elf --realtime --for $(FOR) --leds

test: build
	@ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

size: firmware
	@$(ROOT)/scripts/size-report.sh $(BUILD)/firmware

clean:
	rm -rf $(BUILD)
