// rtc_overflow_probe's record in RAM (`probe_results`, 32-bit words), its
// words named for the image and the host test alike.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace rtc_overflow_probe {

// The kinds of callback the probe records.
inline constexpr std::uint32_t kEvent = 1, kError = 2;
// The callbacks recorded: the first three.
inline constexpr unsigned kRecordedCallbacks = 3;

// The words of `probe_results`.
enum Word : unsigned {
    kInitState = 0,         // hrtc.State after MX_RTC_Init (1: ready)
    kLockedStatus = 1,      // HAL_RTCEx_SetSecond_IT on the locked handle
    kCrhAfterLocked = 2,    // CRH after that call (SECIE must still be 0)
    kCallbackCounter = 3,   // + n: the counter callback n saw
    kCallbackKind = 6,      // + n: kEvent or kError
    kCallbackCrl = 9,       // + n: CRL in callback n, the flags as it saw them
    kStateAfterError = 12,  // hrtc.State after the error event
    kStateAfterNext = 13,   // hrtc.State after the event that followed
    kCrlAfterError = 14,    // CRL once the error event was handled
    kGetTimeStatus = 15,    // HAL_RTC_GetTime with the overflow flag set
    kGetTimeRecord = 16,    // the record's Hours, Minutes, Seconds packed after
                            // that call (each 0xA5 before it)
    kDoneWord = 17,         // probe::kDone
    kWords = 18
};

}  // namespace rtc_overflow_probe
