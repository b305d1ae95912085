# Licence texts of other people's code, copied from the fetched packages into the resources at
# build time: assets/corvane_js_libs/licenses/ for the npm packages inside the plugin engines'
# libraries (JsLibs.cmake), assets/licenses/ for code built into the player itself. addLicense
# registers every file of both folders under its base name, the package's name.
function(corvane_pack_license source output outputs_var)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: run scripts/setup.sh first")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${output}"
    DEPENDS "${source}"
    COMMENT "Copying the licence ${output}")
  set(${outputs_var} ${${outputs_var}} "${output}" PARENT_SCOPE)
endfunction()

set(CORVANE_MCU_DIR "${CMAKE_BINARY_DIR}/third_party/material-color-utilities" CACHE PATH
    "material-color-utilities 0.4.0, of which logic/materialColor is a port")
set(CORVANE_LICENSE_OUTPUTS)
corvane_pack_license("${CORVANE_MCU_DIR}/LICENSE" "${CMAKE_BINARY_DIR}/assets/licenses/material-color-utilities.txt"
                     CORVANE_LICENSE_OUTPUTS)
