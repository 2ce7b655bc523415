# Links link_fail/layout_probe.cpp with the firmware linker script and checks
# the outcome. Run as: cmake -DCXX=... -DSCRIPT=... -DSOURCE=... -DOUT=...
#   -DDEFINES="-DRAM_BYTES=n" -DEXPECT=ok|fail [-DMESSAGE=regex] -P check_link.cmake
separate_arguments(defines UNIX_COMMAND "${DEFINES}")
execute_process(
    COMMAND ${CXX} -mcpu=cortex-m3 -mthumb -std=c++20 -Os -fno-exceptions -fno-rtti
            --specs=nano.specs -nostartfiles -T ${SCRIPT} ${defines} ${SOURCE} -o ${OUT}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
set(log "${out}${err}")

if(EXPECT STREQUAL "ok")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "expected the link to succeed, it failed:\n${log}")
    endif()
else()
    if(rc EQUAL 0)
        message(FATAL_ERROR "expected the link to fail, it succeeded")
    endif()
    if(NOT log MATCHES "${MESSAGE}")
        message(FATAL_ERROR "link failed without the message '${MESSAGE}':\n${log}")
    endif()
endif()
