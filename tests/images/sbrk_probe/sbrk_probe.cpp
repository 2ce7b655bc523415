// sbrk_probe: the heap break of an image that starts with an untouched heap.
//
// `probe_results` (RAM, 32-bit little-endian words):
//   0 end_symbol        address of the link symbol `end`
//   1 first_break       _sbrk(0) on the first call; equals end_symbol
//   2 refused           _sbrk(20 KB), beyond the stack pointer: 0xFFFFFFFF
//   3 refused_errno     errno after the refusal: 12 (ENOMEM)
//   4 after_refusal     _sbrk(0) afterwards: still first_break
//   5 granted           _sbrk(64): first_break
//   6 after_grant       _sbrk(0) afterwards: first_break + 64
//   7 done              0xD0D0D0D0 once all of the above are recorded
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "gpio.h"
#include "main.h"

extern "C" {
caddr_t _sbrk(int incr);
extern char end;
}

struct ProbeResults {
    uint32_t end_symbol;
    uint32_t first_break;
    uint32_t refused;
    uint32_t refused_errno;
    uint32_t after_refusal;
    uint32_t granted;
    uint32_t after_grant;
    uint32_t done;
};

namespace {

constexpr uint32_t kDone = 0xD0D0D0D0u;
constexpr int kTooLarge = 20 * 1024;  // the whole RAM: always beyond the stack pointer
constexpr int kSmall = 64;

uint32_t address(caddr_t p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {
__attribute__((used)) volatile ProbeResults probe_results;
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

    probe_results.done = kDone;
    for (;;) {
    }
}
