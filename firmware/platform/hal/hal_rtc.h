// Real-time clock: one-second counter from the RTC clock, second event,
// time of day in the counter and the calendar date in the handle.
#pragma once

#include "hal/hal_def.h"

struct RTC_InitTypeDef {
    uint32_t AsynchPrediv;  // prescaler (0..0xFFFFF) or RTC_AUTO_1_SECOND
    uint32_t OutPut;        // RTC_OUTPUTSOURCE_x: what the tamper pin PC13 carries
};

struct RTC_TimeTypeDef {
    uint8_t Hours;    // 0..23
    uint8_t Minutes;  // 0..59
    uint8_t Seconds;  // 0..59
};

struct RTC_DateTypeDef {
    uint8_t WeekDay;  // RTC_WEEKDAY_x
    uint8_t Month;    // RTC_MONTH_x, 1..12
    uint8_t Date;     // 1..31
    uint8_t Year;     // years since 2000
};

enum HAL_RTCStateTypeDef : uint32_t {
    HAL_RTC_STATE_RESET = 0x00,
    HAL_RTC_STATE_READY = 0x01,
    HAL_RTC_STATE_BUSY = 0x02,
    HAL_RTC_STATE_TIMEOUT = 0x03,
    HAL_RTC_STATE_ERROR = 0x04,
};

struct RTC_HandleTypeDef {
    RTC_TypeDef* Instance;
    RTC_InitTypeDef Init;
    RTC_DateTypeDef DateToUpdate;  // the date lives here, in RAM; the counter holds the time of day
    HAL_LockTypeDef Lock;
    volatile HAL_RTCStateTypeDef State;
};

inline constexpr uint32_t RTC_AUTO_1_SECOND = 0xFFFFFFFFu;
inline constexpr uint32_t RTC_TIMEOUT_VALUE = 1000u;  // ticks
inline constexpr uint32_t RTC_ALARM_RESETVALUE = 0xFFFFFFFFu;

inline constexpr uint32_t RTC_OUTPUTSOURCE_NONE = 0u;
inline constexpr uint32_t RTC_OUTPUTSOURCE_CALIBCLOCK = BKP_RTCCR_CCO;
inline constexpr uint32_t RTC_OUTPUTSOURCE_ALARM = BKP_RTCCR_ASOE;
inline constexpr uint32_t RTC_OUTPUTSOURCE_SECOND = BKP_RTCCR_ASOE | BKP_RTCCR_ASOS;

inline constexpr uint32_t RTC_FORMAT_BIN = 0u;
inline constexpr uint32_t RTC_FORMAT_BCD = 1u;

inline constexpr uint8_t RTC_MONTH_JANUARY = 1;
inline constexpr uint8_t RTC_MONTH_FEBRUARY = 2;
inline constexpr uint8_t RTC_MONTH_MARCH = 3;
inline constexpr uint8_t RTC_MONTH_APRIL = 4;
inline constexpr uint8_t RTC_MONTH_MAY = 5;
inline constexpr uint8_t RTC_MONTH_JUNE = 6;
inline constexpr uint8_t RTC_MONTH_JULY = 7;
inline constexpr uint8_t RTC_MONTH_AUGUST = 8;
inline constexpr uint8_t RTC_MONTH_SEPTEMBER = 9;
inline constexpr uint8_t RTC_MONTH_OCTOBER = 10;
inline constexpr uint8_t RTC_MONTH_NOVEMBER = 11;
inline constexpr uint8_t RTC_MONTH_DECEMBER = 12;

inline constexpr uint8_t RTC_WEEKDAY_SUNDAY = 0;
inline constexpr uint8_t RTC_WEEKDAY_MONDAY = 1;
inline constexpr uint8_t RTC_WEEKDAY_TUESDAY = 2;
inline constexpr uint8_t RTC_WEEKDAY_WEDNESDAY = 3;
inline constexpr uint8_t RTC_WEEKDAY_THURSDAY = 4;
inline constexpr uint8_t RTC_WEEKDAY_FRIDAY = 5;
inline constexpr uint8_t RTC_WEEKDAY_SATURDAY = 6;

// Flags in CRL and interrupt enables in CRH.
inline constexpr uint32_t RTC_FLAG_RTOFF = RTC_CRL_RTOFF;
inline constexpr uint32_t RTC_FLAG_RSF = RTC_CRL_RSF;
inline constexpr uint32_t RTC_FLAG_OW = RTC_CRL_OWF;
inline constexpr uint32_t RTC_FLAG_ALRAF = RTC_CRL_ALRF;
inline constexpr uint32_t RTC_FLAG_SEC = RTC_CRL_SECF;
inline constexpr uint32_t RTC_IT_OW = RTC_CRH_OWIE;
inline constexpr uint32_t RTC_IT_ALRA = RTC_CRH_ALRIE;
inline constexpr uint32_t RTC_IT_SEC = RTC_CRH_SECIE;

namespace hal::rtc {

// Clears the given CRL flags with one store. The other flags are written as
// 1, which leaves them alone, and CNF keeps its value: a read-modify-write
// would clear a flag set between its read and its write, and an interrupt
// clearing a flag must not end a configuration mode it interrupted.
inline void clear_flags(RTC_TypeDef* rtc, uint32_t flags) {
    constexpr uint32_t kClearable = RTC_CRL_SECF | RTC_CRL_ALRF | RTC_CRL_OWF | RTC_CRL_RSF;
    rtc->CRL = (kClearable & ~flags) | (rtc->CRL & RTC_CRL_CNF);
}

}  // namespace hal::rtc

#define __HAL_RTC_GET_FLAG(handle, flag) (((handle)->Instance->CRL & (flag)) != 0u)
#define __HAL_RTC_SECOND_GET_FLAG(handle, flag) __HAL_RTC_GET_FLAG(handle, flag)
#define __HAL_RTC_OVERFLOW_GET_FLAG(handle, flag) __HAL_RTC_GET_FLAG(handle, flag)
#define __HAL_RTC_SECOND_CLEAR_FLAG(handle, flag) hal::rtc::clear_flags((handle)->Instance, (flag))
#define __HAL_RTC_OVERFLOW_CLEAR_FLAG(handle, flag) hal::rtc::clear_flags((handle)->Instance, (flag))
#define __HAL_RTC_ALARM_CLEAR_FLAG(handle, flag) hal::rtc::clear_flags((handle)->Instance, (flag))
#define __HAL_RTC_SECOND_ENABLE_IT(handle, it) ((handle)->Instance->CRH |= (it))
#define __HAL_RTC_SECOND_DISABLE_IT(handle, it) ((handle)->Instance->CRH &= ~(it))
#define __HAL_RTC_SECOND_GET_IT_SOURCE(handle, it) (((handle)->Instance->CRH & (it)) != 0u)

extern "C" {
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc);
void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc);
HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_WaitForSynchro(RTC_HandleTypeDef* hrtc);
HAL_RTCStateTypeDef HAL_RTC_GetState(RTC_HandleTypeDef* hrtc);

HAL_StatusTypeDef HAL_RTCEx_SetSecond_IT(RTC_HandleTypeDef* hrtc);
HAL_StatusTypeDef HAL_RTCEx_DeactivateSecond(RTC_HandleTypeDef* hrtc);
void HAL_RTCEx_RTCIRQHandler(RTC_HandleTypeDef* hrtc);
void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* hrtc);
void HAL_RTCEx_RTCEventErrorCallback(RTC_HandleTypeDef* hrtc);
}
