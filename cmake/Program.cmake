# The program: the interface build, the tool that embeds it, and the executable
# brimloft-rururazer at the top of the build folder.

# Build-time tool: web/dist -> a generated asset table (Brotli, SHA-256 script hashes).
add_executable(vesk_embed_assets ${PROJECT_SOURCE_DIR}/src/shell/tools/embed_assets.cpp)
target_link_libraries(vesk_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM vesk_warnings)

set(vesk_web_dir ${PROJECT_SOURCE_DIR}/web)
set(vesk_assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(vesk_assets_bin ${CMAKE_BINARY_DIR}/generated/embedded_assets.bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)

if(EXISTS ${vesk_web_dir}/package.json)
  find_program(VESK_NPM npm REQUIRED)
  file(GLOB_RECURSE vesk_web_sources CONFIGURE_DEPENDS
       ${vesk_web_dir}/src/* ${vesk_web_dir}/public/*)
  set(vesk_web_stamp ${CMAKE_BINARY_DIR}/generated/web-build.stamp)
  add_custom_command(
    OUTPUT ${vesk_web_stamp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${vesk_web_dir} -DNPM=${VESK_NPM}
            -P ${PROJECT_SOURCE_DIR}/cmake/WebBuild.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${vesk_web_stamp}
    DEPENDS ${vesk_web_sources} ${vesk_web_dir}/package.json ${vesk_web_dir}/package-lock.json
            ${vesk_web_dir}/index.html ${vesk_web_dir}/vite.config.ts ${vesk_web_dir}/tsconfig.json
    COMMENT "Building the web interface"
    VERBATIM)
  set(vesk_dist ${vesk_web_dir}/dist)
  set(vesk_dist_dep ${vesk_web_stamp})

  if(VESK_TESTS)
    add_test(NAME web.vitest COMMAND ${VESK_NPM} run test --silent
             WORKING_DIRECTORY ${vesk_web_dir})
    set_tests_properties(web.vitest PROPERTIES LABELS web TIMEOUT 300)
  endif()
else()
  # No interface yet: an empty table (every request fails as not found).
  set(vesk_dist ${CMAKE_BINARY_DIR}/generated/no-dist)
  file(MAKE_DIRECTORY ${vesk_dist})
  set(vesk_dist_dep "")
endif()

add_custom_command(
  OUTPUT ${vesk_assets_cpp} ${vesk_assets_bin}
  COMMAND vesk_embed_assets ${vesk_dist} ${vesk_assets_cpp} ${vesk_assets_bin}
  DEPENDS vesk_embed_assets ${vesk_dist_dep}
  COMMENT "Embedding the web interface"
  VERBATIM)
add_library(vesk_embedded_assets STATIC ${vesk_assets_cpp})
# The table includes the blob with .incbin: a new blob rebuilds the object.
set_source_files_properties(${vesk_assets_cpp} PROPERTIES OBJECT_DEPENDS ${vesk_assets_bin})
target_link_libraries(vesk_embedded_assets PUBLIC vesk::shell)

add_executable(brimloft-rururazer ${PROJECT_SOURCE_DIR}/src/main.cpp)
set_target_properties(brimloft-rururazer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS brimloft-rururazer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
target_link_libraries(brimloft-rururazer PRIVATE vesk_embedded_assets vesk::shell
                      vesk::commands vesk::platform_http vesk::platform_pulse
                      vesk::platform_midi_ports vesk::platform_desktop vesk_warnings)
if(TARGET vesk::platform_gtk)
  target_link_libraries(brimloft-rururazer PRIVATE vesk::platform_gtk vesk::platform_x11)
  target_compile_definitions(brimloft-rururazer PRIVATE VESK_HAVE_GTK=1)
endif()
include(${PROJECT_SOURCE_DIR}/cmake/WebBuild.cmake)
