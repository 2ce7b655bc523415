// RTC set-up, time of day in the counter, calendar date in the handle.
#include "hal/hal.h"
#include "hal/rtc_calendar.h"
#include "hal/wait.h"

namespace {

using hal::rtc::kSecondsPerDay;

constexpr uint32_t kFlagsWrittenAsOne = RTC_CRL_SECF | RTC_CRL_ALRF | RTC_CRL_OWF | RTC_CRL_RSF;

// A write to PRL, CNT or ALR is carried out only after CNF is cleared and
// takes a few RTC clock cycles; RTOFF is 0 meanwhile and no RTC register may
// be written until it is 1 again.
HAL_StatusTypeDef wait_write_finished(RTC_TypeDef* rtc) {
    return hal::wait_bits_set(rtc->CRL, RTC_CRL_RTOFF, RTC_TIMEOUT_VALUE);
}

HAL_StatusTypeDef enter_init_mode(RTC_TypeDef* rtc) {
    if (wait_write_finished(rtc) != HAL_OK) return HAL_TIMEOUT;
    rtc->CRL = kFlagsWrittenAsOne | RTC_CRL_CNF;
    return HAL_OK;
}

HAL_StatusTypeDef exit_init_mode(RTC_TypeDef* rtc) {
    rtc->CRL = kFlagsWrittenAsOne;
    return wait_write_finished(rtc);
}

// The two halves are read apart, so a carry between them is caught by
// reading the high half again.
uint32_t read_counter(const RTC_TypeDef* rtc) {
    const uint32_t high = rtc->CNTH & RTC_CNTH_CNT;
    const uint32_t low = rtc->CNTL & RTC_CNTL_CNT;
    const uint32_t high_again = rtc->CNTH & RTC_CNTH_CNT;
    if (high_again != high) return (high_again << 16) | (rtc->CNTL & RTC_CNTL_CNT);
    return (high << 16) | low;
}

// Writing the counter also restarts the divider, so the next second falls a
// whole second after the write completes.
HAL_StatusTypeDef write_counter(RTC_TypeDef* rtc, uint32_t value) {
    if (enter_init_mode(rtc) != HAL_OK) return HAL_ERROR;
    rtc->CNTH = value >> 16;
    rtc->CNTL = value & RTC_CNTL_CNT;
    return exit_init_mode(rtc) == HAL_OK ? HAL_OK : HAL_ERROR;
}

HAL_StatusTypeDef fail(RTC_HandleTypeDef* hrtc) {
    hrtc->State = HAL_RTC_STATE_ERROR;
    return HAL_ERROR;
}

HAL_StatusTypeDef fail_unlocked(RTC_HandleTypeDef* hrtc) {
    hrtc->State = HAL_RTC_STATE_ERROR;
    hal::unlock(*hrtc);
    return HAL_ERROR;
}

uint8_t from_format(uint8_t v, uint32_t format) { return format == RTC_FORMAT_BCD ? hal::rtc::from_bcd(v) : v; }
uint8_t to_format(uint8_t v, uint32_t format) { return format == RTC_FORMAT_BCD ? hal::rtc::to_bcd(v) : v; }

uint8_t weekday_of(const RTC_DateTypeDef& d) { return hal::rtc::weekday(2000u + d.Year, d.Month, d.Date); }

// Moves the handle's date on by `days`, one day at a time.
void advance_date(RTC_HandleTypeDef* hrtc, uint32_t days) {
    RTC_DateTypeDef& held = hrtc->DateToUpdate;
    hal::rtc::Date d{held.Year, held.Month, held.Date};
    for (uint32_t i = 0; i < days; ++i) d = hal::rtc::next_day(d);
    held.Year = d.year;
    held.Month = d.month;
    held.Date = d.day;
    held.WeekDay = weekday_of(held);
}

}  // namespace

extern "C" {

// Order: low-level hook (first call only), synchronisation, configuration
// mode, flags, tamper-pin output, prescaler, out of configuration mode, date
// reset. Leaves counter and alarm as they are, so a warm start keeps counting.
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
    if (hrtc == nullptr) return HAL_ERROR;
    if (hrtc->State == HAL_RTC_STATE_RESET) {
        hal::unlock(*hrtc);
        HAL_RTC_MspInit(hrtc);
    }
    hrtc->State = HAL_RTC_STATE_BUSY;
    RTC_TypeDef* const rtc = hrtc->Instance;

    if (HAL_RTC_WaitForSynchro(hrtc) != HAL_OK) return fail(hrtc);
    if (enter_init_mode(rtc) != HAL_OK) return fail(hrtc);

    hal::rtc::clear_flags(rtc, RTC_FLAG_SEC | RTC_FLAG_ALRAF | RTC_FLAG_OW);

    if (hrtc->Init.OutPut != RTC_OUTPUTSOURCE_NONE) {
        BKP->CR &= ~BKP_CR_TPE;  // the tamper pin cannot carry both
        hal::modify(BKP->RTCCR, BKP_RTCCR_CCO | BKP_RTCCR_ASOE | BKP_RTCCR_ASOS, hrtc->Init.OutPut);
    }

    uint32_t prescaler = hrtc->Init.AsynchPrediv;
    if (prescaler == RTC_AUTO_1_SECOND) {
        const uint32_t frequency = HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_RTC);
        if (frequency == 0u) {
            (void)exit_init_mode(rtc);  // do not leave the RTC stuck in configuration mode
            return fail(hrtc);
        }
        prescaler = frequency - 1u;
    }
    rtc->PRLH = (prescaler >> 16) & RTC_PRLH_PRL;
    rtc->PRLL = prescaler & RTC_PRLL_PRL;

    if (exit_init_mode(rtc) != HAL_OK) return fail(hrtc);

    hrtc->DateToUpdate.Year = 0;
    hrtc->DateToUpdate.Month = RTC_MONTH_JANUARY;
    hrtc->DateToUpdate.Date = 1;
    hrtc->DateToUpdate.WeekDay = weekday_of(hrtc->DateToUpdate);
    hrtc->State = HAL_RTC_STATE_READY;
    return HAL_OK;
}

__attribute__((weak)) void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

// After a reset or with the bus clock stopped, the RTC registers read stale
// values until RSF is set again at the next synchronised RTC clock edge.
HAL_StatusTypeDef HAL_RTC_WaitForSynchro(RTC_HandleTypeDef* hrtc) {
    if (hrtc == nullptr) return HAL_ERROR;
    hal::rtc::clear_flags(hrtc->Instance, RTC_FLAG_RSF);
    return hal::wait_bits_set(hrtc->Instance->CRL, RTC_CRL_RSF, RTC_TIMEOUT_VALUE);
}

HAL_RTCStateTypeDef HAL_RTC_GetState(RTC_HandleTypeDef* hrtc) { return hrtc->State; }

// The counter holds the time of day in seconds; writing it restarts the second.
HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format) {
    if (hrtc == nullptr || sTime == nullptr) return HAL_ERROR;
    const uint32_t hours = from_format(sTime->Hours, Format);
    const uint32_t minutes = from_format(sTime->Minutes, Format);
    const uint32_t seconds = from_format(sTime->Seconds, Format);
    if (hours > 23u || minutes > 59u || seconds > 59u) return HAL_ERROR;

    if (!hal::try_lock(*hrtc)) return HAL_BUSY;
    hrtc->State = HAL_RTC_STATE_BUSY;
    if (write_counter(hrtc->Instance, hours * 3600u + minutes * 60u + seconds) != HAL_OK) return fail_unlocked(hrtc);
    hal::rtc::clear_flags(hrtc->Instance, RTC_FLAG_SEC | RTC_FLAG_OW);
    hrtc->State = HAL_RTC_STATE_READY;
    hal::unlock(*hrtc);
    return HAL_OK;
}

// Past midnight the counter is folded back below one day and the date moves
// on by the days it held. The fold takes the handle's lock: if a HAL call
// from the main program holds it (an interrupt came in the middle of it),
// the fold waits for the next call and HAL_BUSY says so, with the time
// filled in and the date not yet advanced.
HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format) {
    if (hrtc == nullptr || sTime == nullptr) return HAL_ERROR;
    RTC_TypeDef* const rtc = hrtc->Instance;
    if ((rtc->CRL & RTC_CRL_OWF) != 0u) return HAL_ERROR;

    const uint32_t counter = read_counter(rtc);
    const uint32_t hours = counter / 3600u;
    sTime->Hours = static_cast<uint8_t>(hours % 24u);
    sTime->Minutes = static_cast<uint8_t>((counter % 3600u) / 60u);
    sTime->Seconds = static_cast<uint8_t>(counter % 60u);
    HAL_StatusTypeDef status = HAL_OK;
    if (hours >= 24u) {
        if (!hal::try_lock(*hrtc)) {
            status = HAL_BUSY;
        } else {
            const uint32_t days = hours / 24u;
            if (write_counter(rtc, counter - days * kSecondsPerDay) != HAL_OK) {
                status = fail(hrtc);
            } else {
                advance_date(hrtc, days);
            }
            hal::unlock(*hrtc);
        }
    }
    sTime->Hours = to_format(sTime->Hours, Format);
    sTime->Minutes = to_format(sTime->Minutes, Format);
    sTime->Seconds = to_format(sTime->Seconds, Format);
    return status;
}

// The weekday is computed from the date, whatever the caller gave; the
// caller's record gets it too.
HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format) {
    if (hrtc == nullptr || sDate == nullptr) return HAL_ERROR;
    RTC_DateTypeDef date{};
    date.Year = from_format(sDate->Year, Format);
    date.Month = from_format(sDate->Month, Format);
    date.Date = from_format(sDate->Date, Format);
    if (date.Month < 1u || date.Month > 12u || date.Date < 1u ||
        date.Date > hal::rtc::days_in_month(2000u + date.Year, date.Month)) {
        return HAL_ERROR;
    }
    date.WeekDay = weekday_of(date);

    if (!hal::try_lock(*hrtc)) return HAL_BUSY;
    hrtc->State = HAL_RTC_STATE_BUSY;
    hrtc->DateToUpdate = date;
    sDate->WeekDay = date.WeekDay;  // a weekday number is the same in both formats

    // Whole days still in the counter belong to the old date: drop them, keep the time of day.
    const uint32_t counter = read_counter(hrtc->Instance);
    if (counter >= kSecondsPerDay && write_counter(hrtc->Instance, counter % kSecondsPerDay) != HAL_OK) {
        return fail_unlocked(hrtc);
    }
    hrtc->State = HAL_RTC_STATE_READY;
    hal::unlock(*hrtc);
    return HAL_OK;
}

// Applies a pending midnight first, so the date returned belongs to the
// time a HAL_RTC_GetTime now would return.
HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format) {
    if (hrtc == nullptr || sDate == nullptr) return HAL_ERROR;
    RTC_TimeTypeDef time{};
    if (HAL_RTC_GetTime(hrtc, &time, RTC_FORMAT_BIN) == HAL_ERROR) return HAL_ERROR;
    const RTC_DateTypeDef& held = hrtc->DateToUpdate;
    sDate->WeekDay = held.WeekDay;
    sDate->Month = to_format(held.Month, Format);
    sDate->Date = to_format(held.Date, Format);
    sDate->Year = to_format(held.Year, Format);
    return HAL_OK;
}

}  // extern "C"
