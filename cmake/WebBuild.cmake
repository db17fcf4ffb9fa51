# Runs the interface build in web/ (cmake -P, with WEB_DIR and NPM set): installs the
# web packages first when they are missing, then `npm run build` writes web/dist.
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
