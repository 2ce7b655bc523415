# Test images, built by the firmware cross build (firmware/CMakeLists.txt
# includes this file). Each one is a folder of sources linked with the
# platform and the board foundation. An entry is
#   <name>[:<config folder>[:<subsystem>,...[:<interrupt>,...]]]
# the configuration (program_config.h and shared probe helpers) coming from
# common/ unless another folder is named; interrupts as in the program
# table (NAME=preempt.sub), - for no subsystems.
# Output: <TEST_IMAGE_DIR>/<name>.elf
set(FW_TEST_IMAGES
    delay_probe
    sbrk_probe
    handler_return_probe
    rtc_calendar_probe:rtc_common:rtc:RTC=1.0
    rtc_overflow_probe:rtc_common:rtc:RTC=1.0
    rtc_domain_reset_probe:rtc_common:rtc:RTC=1.0
    tim_clock_probe
    pin_toggle_probe
    lcd_probe:common:lcd_hd44780
    calendar_dates_probe:calendar_dates_probe:rtc,lcd_hd44780,calendar_screen:RTC=1.0
    iwdg_reset_probe:iwdg_common
    iwdg_feed_probe:iwdg_common)

foreach(entry ${FW_TEST_IMAGES})
    string(REPLACE ":" ";" parts ${entry})
    list(LENGTH parts count)
    list(GET parts 0 name)
    set(config common)
    set(subsystems "")
    set(interrupts "")
    if(count GREATER 1)
        list(GET parts 1 config)
    endif()
    if(count GREATER 2)
        list(GET parts 2 subsystems)
        string(REPLACE "," ";" subsystems ${subsystems})
        list(REMOVE_ITEM subsystems -)
    endif()
    if(count GREATER 3)
        list(GET parts 3 interrupts)
        string(REPLACE "," ";" interrupts ${interrupts})
    endif()
    set(dir ${CMAKE_CURRENT_LIST_DIR}/${name})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
    add_firmware_image(NAME ${name} SOURCES ${sources} SUBSYSTEMS ${subsystems} INTERRUPTS ${interrupts}
        CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR}/${config} OUTPUT_DIR ${TEST_IMAGE_DIR})
endforeach()
