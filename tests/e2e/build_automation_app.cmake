# Builds the application with CORVAMOTE_AUTOMATION=ON in a build folder of its
# own, for the end-to-end tests to drive through WebKitWebDriver.
#   cmake -DSOURCE=dir -DBINARY=dir -DBUILD_TYPE=type -DJOBS=n -P build_automation_app.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DCORVAMOTE_AUTOMATION=ON -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "configuring the automation build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target corvamote -j ${JOBS} RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "building the automation build failed")
endif()
