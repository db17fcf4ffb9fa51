# The program's icon in every size, and what installs it.
#
# Run as a script (cmake -P, with PNGS and OUT set): writes a C++ source that holds the
# PNG images of the window's own icon list.
#
# Included from the build: rasterises icons/local.brimloft.rururazer.svg at the hicolor
# sizes with rsvg-convert, embeds them as the library vesk_window_icons, and adds the
# install rules for the executable, the desktop entry, the icons and the metainfo.
if(CMAKE_SCRIPT_MODE_FILE)
  set(body "")
  set(table "")
  set(i 0)
  foreach(png IN LISTS PNGS)
    file(READ "${png}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR bytes "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    get_filename_component(dir "${png}" DIRECTORY)
    get_filename_component(dir "${dir}" DIRECTORY)
    get_filename_component(size_dir "${dir}" NAME)
    string(REGEX REPLACE "x.*" "" size "${size_dir}")
    string(APPEND body "const unsigned char png${i}[] = {\n${hex}};\n")
    string(APPEND table "    {${size}, png${i}, ${bytes}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE "${OUT}.tmp"
       "// Generated from icons/local.brimloft.rururazer.svg by cmake/Icons.cmake.\n"
       "#include \"platform/gtk/window_icons.hpp\"\n\n"
       "namespace vesk::platform::gtk {\nnamespace {\n${body}"
       "const IconImage images[] = {\n${table}};\n}  // namespace\n\n"
       "std::span<const IconImage> window_icon_images() { return images; }\n\n"
       "}  // namespace vesk::platform::gtk\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(vesk_app_id local.brimloft.rururazer)
set(vesk_icon_svg ${PROJECT_SOURCE_DIR}/icons/${vesk_app_id}.svg)
set(vesk_icon_dir ${CMAKE_BINARY_DIR}/icons/hicolor)
set(vesk_icon_sizes 16 24 32 48 64 128 256)
find_program(VESK_RSVG rsvg-convert REQUIRED)

set(vesk_icon_pngs "")
foreach(size IN LISTS vesk_icon_sizes)
  set(png ${vesk_icon_dir}/${size}x${size}/apps/${vesk_app_id}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vesk_icon_dir}/${size}x${size}/apps
    COMMAND ${VESK_RSVG} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${vesk_icon_svg}
    DEPENDS ${vesk_icon_svg}
    COMMENT "Drawing the ${size} px icon"
    VERBATIM)
  list(APPEND vesk_icon_pngs ${png})
endforeach()

set(vesk_icons_cpp ${CMAKE_BINARY_DIR}/generated/window_icons.cpp)
add_custom_command(
  OUTPUT ${vesk_icons_cpp}
  COMMAND ${CMAKE_COMMAND} "-DPNGS=${vesk_icon_pngs}" -DOUT=${vesk_icons_cpp}
          -P ${PROJECT_SOURCE_DIR}/cmake/Icons.cmake
  DEPENDS ${vesk_icon_pngs} ${PROJECT_SOURCE_DIR}/cmake/Icons.cmake
  COMMENT "Embedding the window icons"
  VERBATIM)
add_library(vesk_window_icons STATIC ${vesk_icons_cpp})
target_include_directories(vesk_window_icons PUBLIC ${PROJECT_SOURCE_DIR}/src)

# What `cmake --install` puts under the prefix, where a freedesktop desktop finds it.
include(GNUInstallDirs)
set(VESK_VERSION ${PROJECT_VERSION})
set(VESK_RELEASE_DATE 2026-12-15)
configure_file(${PROJECT_SOURCE_DIR}/icons/${vesk_app_id}.desktop.in
               ${CMAKE_BINARY_DIR}/share/${vesk_app_id}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/icons/${vesk_app_id}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/${vesk_app_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/${vesk_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/share/${vesk_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${vesk_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS vesk_icon_sizes)
  install(FILES ${vesk_icon_dir}/${size}x${size}/apps/${vesk_app_id}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

if(VESK_TESTS)
  add_test(NAME install.DesktopInstall
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install.DesktopInstall PROPERTIES LABELS integration TIMEOUT 180)
endif()
