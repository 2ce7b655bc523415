// handler_return_probe: raises NMI, SVC, PendSV and DebugMonitor in turn and
// checks that the board's handlers return to the interrupted code unchanged.
// The exceptions are raised from exception_probe.S with known values in
// r0..r12; the register contents after the return are compared here.
//
// `probe_results` (RAM; results.h): one record per exception in the order
// NMI, SVC, PendSV, DebugMonitor (the registers that changed, whether it was
// left pending, whether execution came back), then the done marker.
// DebugMonitor is raised through DEMCR (MON_EN, MON_PEND); a core without a
// debug monitor leaves it pending, which its record's still_pending shows.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"

namespace {

enum Kind : uint32_t { kNmi = 0, kSvc = 1, kPendSv = 2, kDebugMon = 3 };

constexpr uint32_t kPatternBase = 0xA5A50000u;
constexpr uint32_t kSpBit = 1u << 13;

// Values the probe functions put into r0 and r1 (the trigger's address and value).
struct Trigger {
    uint32_t r0;
    uint32_t r1;
};
constexpr Trigger kTriggers[4] = {
    {0xE000ED04u, SCB_ICSR_NMIPENDSET},
    {kPatternBase + 0u, kPatternBase + 1u},
    {0xE000ED04u, SCB_ICSR_PENDSVSET},
    {0xE000EDFCu, CoreDebug_DEMCR_MON_EN | CoreDebug_DEMCR_MON_PEND},
};

bool still_pending(uint32_t kind) {
    switch (kind) {
    case kNmi: return (SCB->ICSR & SCB_ICSR_NMIPENDSET) != 0u;
    case kPendSv: return (SCB->ICSR & SCB_ICSR_PENDSVSET) != 0u;
    case kDebugMon: return (CoreDebug->DEMCR & CoreDebug_DEMCR_MON_PEND) != 0u;
    default: return false;  // SVC is synchronous: not taken would have been a fault
    }
}

}  // namespace

extern "C" {

__attribute__((used)) volatile handler_return_probe::Results probe_results;
uint32_t probe_sp_before;

uint32_t probe_nmi(void);
uint32_t probe_svc(void);
uint32_t probe_pendsv(void);
uint32_t probe_debugmon(void);

// Called by the probe right after the exception returned; `regs` holds r0..r12.
uint32_t probe_check(const uint32_t* regs, uint32_t sp_after, uint32_t kind) {
    uint32_t mismatch = 0;
    if (regs[0] != kTriggers[kind].r0) mismatch |= 1u << 0;
    if (regs[1] != kTriggers[kind].r1) mismatch |= 1u << 1;
    for (uint32_t n = 2; n <= 12; ++n) {
        if (regs[n] != kPatternBase + n) mismatch |= 1u << n;
    }
    if (sp_after != probe_sp_before) mismatch |= kSpBit;
    probe_results.records[kind].still_pending = still_pending(kind) ? 1u : 0u;
    return mismatch;
}

}  // extern "C"

namespace {

void run(uint32_t kind, uint32_t (*probe)(void)) {
    probe_results.records[kind].mismatch = 0xFFFFFFFFu;  // stays so if the probe never returns
    probe_results.records[kind].mismatch = probe();
    probe_results.records[kind].resumed = 1u;
}

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    run(kNmi, probe_nmi);
    run(kSvc, probe_svc);
    run(kPendSv, probe_pendsv);
    run(kDebugMon, probe_debugmon);

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
