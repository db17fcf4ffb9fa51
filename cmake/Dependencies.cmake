# Every third-party library becomes an imported target here, once; modules name
# only these targets. scripts/setup installs the Debian packages behind them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)                       # SQLite::SQLite3
find_package(nlohmann_json 3.11 REQUIRED)            # nlohmann_json::nlohmann_json
if(VESK_TESTS OR VESK_BENCH)
  find_package(GTest REQUIRED)                       # GTest::gtest_main, GTest::gmock
  # libsndfile: the tests' independent reader of the WAV files the program writes.
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  # zlib: the host's tests send gzip and deflate bodies.
  find_package(ZLIB REQUIRED)                        # ZLIB::ZLIB
endif()
if(VESK_BENCH)
  find_package(benchmark REQUIRED)                   # benchmark::benchmark
endif()

# tl-expected (Debian: libexpected-dev), as our own target whatever the package ships.
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
add_library(vesk_tl_expected INTERFACE)
target_include_directories(vesk_tl_expected SYSTEM INTERFACE ${TL_EXPECTED_INCLUDE_DIR})
add_library(tl::expected ALIAS vesk_tl_expected)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# cpp-httplib is a compiled library in Debian (-lcpp-httplib).
find_package(httplib CONFIG QUIET)
if(TARGET httplib::httplib)
  add_library(vesk_httplib INTERFACE)
  target_link_libraries(vesk_httplib INTERFACE httplib::httplib)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(vesk_httplib INTERFACE)
  target_link_libraries(vesk_httplib INTERFACE PkgConfig::HTTPLIB)
endif()
add_library(vesk::httplib ALIAS vesk_httplib)
