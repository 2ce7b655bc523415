// sbrk_probe: the heap break of an image that starts with an untouched heap.
//
// `probe_results` (RAM): the record of results.h, each call's answer.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"

extern "C" {
caddr_t _sbrk(int incr);
extern char end;
}

namespace {

constexpr int kTooLarge = 20 * 1024;  // the whole RAM: always beyond the stack pointer
constexpr int kSmall = 64;

uint32_t address(caddr_t p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {
__attribute__((used)) volatile sbrk_probe::Results probe_results;
}

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    probe_results.end_symbol = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&end));
    probe_results.first_break = address(_sbrk(0));
    errno = 0;
    probe_results.refused = address(_sbrk(kTooLarge));
    probe_results.refused_errno = static_cast<uint32_t>(errno);
    probe_results.after_refusal = address(_sbrk(0));
    probe_results.granted = address(_sbrk(kSmall));
    probe_results.after_grant = address(_sbrk(0));

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
