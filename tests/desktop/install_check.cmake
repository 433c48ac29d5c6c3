# Installs the build into a scratch prefix and checks that the program, the
# desktop entry, the icons and the metainfo land in their XDG places, and that
# the names they use for each other match what is installed.
#
#   cmake -D BUILD_DIR=... -D PREFIX=... [-D APPSTREAMCLI=...] -P install_check.cmake

set(app_id org.quillora.Quillora)

file(REMOVE_RECURSE ${PREFIX})
unset(ENV{DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE install_result OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
if(NOT install_result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${install_result}):\n${install_output}")
endif()

set(failures "")
function(expect_file path)
    if(NOT EXISTS ${PREFIX}/${path} OR IS_DIRECTORY ${PREFIX}/${path})
        set(failures "${failures}\n  missing: ${path}" PARENT_SCOPE)
    endif()
endfunction()

set(desktop_entry share/applications/${app_id}.desktop)
expect_file(bin/quillora)
expect_file(${desktop_entry})
expect_file(share/metainfo/${app_id}.metainfo.xml)
expect_file(share/icons/hicolor/scalable/apps/${app_id}.svg)

# Each PNG is in the folder of its size and really is that size (the width and
# height are the first eight bytes of the IHDR chunk, at offset 16).
foreach(size IN ITEMS 16 32 48 64 128 256)
    set(png share/icons/hicolor/${size}x${size}/apps/${app_id}.png)
    if(NOT EXISTS ${PREFIX}/${png})
        set(failures "${failures}\n  missing: ${png}")
        continue()
    endif()
    file(READ ${PREFIX}/${png} header LIMIT 8 HEX)
    file(READ ${PREFIX}/${png} dimensions OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${dimensions}" 0 8 width_hex)
    string(SUBSTRING "${dimensions}" 8 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT header STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
        set(failures "${failures}\n  ${png}: not a ${size}x${size} PNG (${width}x${height})")
    endif()
endforeach()

# The desktop entry starts an installed program and names an installed icon.
if(EXISTS ${PREFIX}/${desktop_entry})
    file(STRINGS ${PREFIX}/${desktop_entry} exec_lines REGEX "^Exec=")
    file(STRINGS ${PREFIX}/${desktop_entry} icon_lines REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec_program "${exec_lines}")
    string(REGEX REPLACE "^Icon=" "" icon_name "${icon_lines}")
    if(NOT EXISTS ${PREFIX}/bin/${exec_program})
        set(failures "${failures}\n  Exec=${exec_program} is not installed in bin")
    endif()
    if(NOT EXISTS ${PREFIX}/share/icons/hicolor/scalable/apps/${icon_name}.svg)
        set(failures "${failures}\n  Icon=${icon_name} is not installed in hicolor")
    endif()
endif()

# The software centres' view of the installed tree: the metainfo's launchable
# must find its desktop entry.
if(APPSTREAMCLI)
    execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${PREFIX}
        RESULT_VARIABLE tree_result OUTPUT_VARIABLE tree_output ERROR_VARIABLE tree_output)
    if(NOT tree_result EQUAL 0)
        set(failures "${failures}\n  appstreamcli validate-tree:\n${tree_output}")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "install into ${PREFIX}:${failures}")
endif()
message(STATUS "installed into ${PREFIX}: program, desktop entry, metainfo and icons in place")
