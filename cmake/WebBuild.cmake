# The interface in web/, in two roles.
#
# Run as a script (cmake -P, with WEB_DIR and NPM set): installs the web packages first
# when they are missing, then `npm run build` writes web/dist.
#
# Included from the build (after the program's target exists): registers the browser
# suite, which starts the program built here with --serve and drives its page in
# Debian's Chromium. Both web suites carry the label "web".
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${WEB_DIR}/node_modules")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
    endif()
  endif()
  execute_process(COMMAND "${NPM}" run build --silent
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the interface build failed (npm run build in ${WEB_DIR})")
  endif()
  return()
endif()

# One browser suite: its file run by node's test runner against the program and Debian's
# Chromium, under the web label with its time limit. The limit is the optimised build's: a
# sanitizer build of the program does the same work several times slower (indexing a
# library of full tracks above all), as every test binary's limit allows.
function(vesk_browser_suite name file timeout)
  if(VESK_SANITIZE)
    math(EXPR timeout "${timeout} * 3")
  endif()
  add_test(NAME ${name}
           COMMAND ${VESK_NODE} --test --test-reporter=spec ${file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
  set_tests_properties(${name} PROPERTIES
    LABELS web
    TIMEOUT ${timeout}
    ENVIRONMENT "VESK_PROGRAM=$<TARGET_FILE:brimloft-rururazer>;VESK_CHROMIUM=${VESK_CHROMIUM};VESK_TEST_TMP=${CMAKE_BINARY_DIR}/web-e2e-tmp")
endfunction()

if(VESK_TESTS AND EXISTS "${PROJECT_SOURCE_DIR}/web/package.json" AND NOT TEST web.playwright)
  find_program(VESK_NODE node REQUIRED)
  find_program(VESK_CHROMIUM chromium PATHS /usr/bin)
  vesk_browser_suite(web.playwright e2e/app.e2e.mjs 300)
  # Browsing a generated library of a few hundred real files (made with sox, analysed by
  # the program) with a private PulseAudio sink as the output; slower than the first.
  vesk_browser_suite(web.playwright.library e2e/library.e2e.mjs 600)
  # A sample pack of short one-shots and loops in samples mode and in songs mode.
  vesk_browser_suite(web.playwright.samples e2e/samples.e2e.mjs 600)
  # The sound map (hover names a dot, a click plays it) and renaming files on disk.
  vesk_browser_suite(web.playwright.views e2e/views.e2e.mjs 600)
  # A variation saved into the library and an export offered as a download, small
  # windows, the installed-font picker's keys, and the page once the program has quit.
  vesk_browser_suite(web.playwright.output e2e/output.e2e.mjs 600)
  # A take recorded through the record panel from a private PulseAudio's sine input,
  # listed and saved into Recordings on disk.
  vesk_browser_suite(web.playwright.takes e2e/takes.e2e.mjs 300)
  # In a plain browser tab, what the page states is so: a narrow window keeps tempo and
  # key in view, Settings offer only what a tab can use, a rename pattern typed with the
  # Number chip's word, and no count over a search the stopped program could not answer.
  vesk_browser_suite(web.playwright.shown e2e/shown.e2e.mjs 600)
  # What the page shows is whole and true at 1280×800 and 800×600: the list's last column
  # beside the chooser, the search hint, the map's count, a stopped synced loop's time,
  # a drum MIDI file's lane names and the indexing line, each with a screenshot.
  vesk_browser_suite(web.playwright.whole e2e/whole.e2e.mjs 600)
  # The program as a plain --serve run: the page's folder browser, reloads and tabs, the
  # missing test routes, Close, restart, and the stop signals after threads came and went.
  vesk_browser_suite(web.playwright.browserhost e2e/browser-host.e2e.mjs 600)
  # It restarts the program and runs it through signals: alone, so that other tests do
  # not starve the new start.
  set_tests_properties(web.playwright.browserhost PROPERTIES RUN_SERIAL TRUE)
endif()
