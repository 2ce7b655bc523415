// A minimal image for the linker script's own checks: a vector table, a RAM
// buffer of RAM_BYTES (.bss) and a constant blob of FLASH_BYTES (.rodata).
// Built by the link tests with different sizes; nothing runs it.
#include <cstdint>

#ifndef RAM_BYTES
#define RAM_BYTES 4
#endif
#ifndef FLASH_BYTES
#define FLASH_BYTES 4
#endif

extern "C" {

void Reset_Handler(void);

__attribute__((section(".isr_vector"), used)) const uint32_t vector_table[67] = {0x20004FFFu};

volatile uint8_t ram_buffer[RAM_BYTES];
extern const uint8_t flash_blob[FLASH_BYTES];
const uint8_t flash_blob[FLASH_BYTES] = {1};

void Reset_Handler(void) {
    ram_buffer[0] = flash_blob[0];
    for (;;) {
    }
}

}  // extern "C"
