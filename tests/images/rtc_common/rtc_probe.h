// Helpers of the RTC test images: a raw counter write for values the HAL
// never writes (several days, the last seconds before the overflow).
#pragma once

#include "../probe_results.h"
#include "hal/hal.h"

namespace probe {

inline void wait_rtoff() {
    while ((RTC->CRL & RTC_CRL_RTOFF) == 0u) {
    }
}

// The documented sequence: RTOFF, CNF set, counter halves, CNF cleared, RTOFF.
inline void write_counter(uint32_t value) {
    wait_rtoff();
    RTC->CRL = RTC_CRL_SECF | RTC_CRL_ALRF | RTC_CRL_OWF | RTC_CRL_RSF | RTC_CRL_CNF;
    RTC->CNTH = value >> 16;
    RTC->CNTL = value & 0xFFFFu;
    RTC->CRL = RTC_CRL_SECF | RTC_CRL_ALRF | RTC_CRL_OWF | RTC_CRL_RSF;
    wait_rtoff();
}

inline uint32_t read_counter() { return (RTC->CNTH << 16) | (RTC->CNTL & 0xFFFFu); }

}  // namespace probe
