# Test images, built by the firmware cross build (firmware/CMakeLists.txt
# includes this file). Every folder here with sources (*.cpp, *.S) is an
# image: its sources linked with the platform and the board foundation into
# <TEST_IMAGE_DIR>/<folder>.elf. A folder without sources is a configuration
# folder (program_config.h and the helpers its images share).
#
# An image's own image.txt, when it has one, holds its settings, a line each
# ('#' starts a comment):
#   config <folder>          its configuration folder (default: common)
#   subsystems <a>,<b>,...   folders under firmware/subsystems/ linked in
#   interrupts <NAME=preempt.sub>,...   as in the program table
file(GLOB image_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*/*.S)
# Also globbed so that a new image.txt configures again.
file(GLOB image_settings CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/image.txt)
set(image_dirs "")
foreach(source ${image_sources})
    get_filename_component(dir ${source} DIRECTORY)
    list(APPEND image_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES image_dirs)
list(SORT image_dirs)

foreach(dir ${image_dirs})
    get_filename_component(name ${dir} NAME)
    set(config common)
    set(subsystems "")
    set(interrupts "")
    if(EXISTS ${dir}/image.txt)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/image.txt)
        file(STRINGS ${dir}/image.txt lines)
        foreach(line ${lines})
            if(line MATCHES "^[ \t]*(#|$)")
                continue()
            elseif(line MATCHES "^config[ \t]+([^ \t]+)[ \t]*$")
                set(config ${CMAKE_MATCH_1})
            elseif(line MATCHES "^subsystems[ \t]+([^ \t]+)[ \t]*$")
                string(REPLACE "," ";" subsystems ${CMAKE_MATCH_1})
            elseif(line MATCHES "^interrupts[ \t]+([^ \t]+)[ \t]*$")
                string(REPLACE "," ";" interrupts ${CMAKE_MATCH_1})
            else()
                message(FATAL_ERROR "${dir}/image.txt: '${line}' is not 'config', 'subsystems' or 'interrupts' and a value")
            endif()
        endforeach()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
    add_firmware_image(NAME ${name} SOURCES ${sources} SUBSYSTEMS ${subsystems} INTERRUPTS ${interrupts}
        CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR}/${config} OUTPUT_DIR ${TEST_IMAGE_DIR})
endforeach()
