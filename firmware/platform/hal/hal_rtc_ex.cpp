// RTC second interrupt: enable and dispatch to the program's callbacks.
#include "hal/hal.h"
#include "hal/wait.h"

extern "C" {

HAL_StatusTypeDef HAL_RTCEx_SetSecond_IT(RTC_HandleTypeDef* hrtc) {
    if (hrtc == nullptr) return HAL_ERROR;
    if (!hal::try_lock(*hrtc)) return HAL_BUSY;
    hrtc->State = HAL_RTC_STATE_BUSY;
    __HAL_RTC_SECOND_ENABLE_IT(hrtc, RTC_IT_SEC);
    hrtc->State = HAL_RTC_STATE_READY;
    hal::unlock(*hrtc);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RTCEx_DeactivateSecond(RTC_HandleTypeDef* hrtc) {
    if (hrtc == nullptr) return HAL_ERROR;
    if (!hal::try_lock(*hrtc)) return HAL_BUSY;
    hrtc->State = HAL_RTC_STATE_BUSY;
    __HAL_RTC_SECOND_DISABLE_IT(hrtc, RTC_IT_SEC);
    hrtc->State = HAL_RTC_STATE_READY;
    hal::unlock(*hrtc);
    return HAL_OK;
}

// Acts on a second event only. One that comes with the overflow flag goes to
// the error callback instead of the program's. The second flag is cleared
// last, once the callback has returned. No RTC register takes a write while
// a counter or prescaler write of the main program is still being carried
// out (RTOFF = 0), so each clear waits for it; a lost clear would bring the
// same event back at once.
void HAL_RTCEx_RTCIRQHandler(RTC_HandleTypeDef* hrtc) {
    RTC_TypeDef* const rtc = hrtc->Instance;
    if ((rtc->CRH & RTC_CRH_SECIE) == 0u || (rtc->CRL & RTC_CRL_SECF) == 0u) return;

    if ((rtc->CRL & RTC_CRL_OWF) != 0u) {
        HAL_RTCEx_RTCEventErrorCallback(hrtc);
        (void)hal::wait_bits_set(rtc->CRL, RTC_CRL_RTOFF, RTC_TIMEOUT_VALUE);
        hal::rtc::clear_flags(rtc, RTC_FLAG_OW);
        hrtc->State = HAL_RTC_STATE_ERROR;
    } else {
        HAL_RTCEx_RTCEventCallback(hrtc);
        hrtc->State = HAL_RTC_STATE_READY;
    }
    (void)hal::wait_bits_set(rtc->CRL, RTC_CRL_RTOFF, RTC_TIMEOUT_VALUE);
    hal::rtc::clear_flags(rtc, RTC_FLAG_SEC);
}

__attribute__((weak)) void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

// No program supplies this one: an overflowed second is simply not shown.
__attribute__((weak)) void HAL_RTCEx_RTCEventErrorCallback(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

}  // extern "C"
