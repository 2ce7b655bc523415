# Test images, built by the firmware cross build (firmware/CMakeLists.txt
# includes this file). Each one is a folder of sources linked with the
# platform and the board foundation, configured by common/program_config.h.
# Output: <TEST_IMAGE_DIR>/<name>.elf
set(FW_TEST_IMAGES delay_probe sbrk_probe handler_return_probe)

foreach(name ${FW_TEST_IMAGES})
    set(dir ${CMAKE_CURRENT_LIST_DIR}/${name})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
    add_firmware_image(NAME ${name} SOURCES ${sources}
        CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR}/common OUTPUT_DIR ${TEST_IMAGE_DIR})
endforeach()
