# The JavaScript libraries of every plugin engine: assets/corvane_js_libs/*.js with the npm
# packages they bundle (fetched by scripts/setup.sh) put in at build time, and the licences of
# those packages. They land in the resources under the same asset paths.
set(CORVANE_NPM_DIR "${CMAKE_BINARY_DIR}/third_party/npm" CACHE PATH "npm packages bundled into the JavaScript libraries")
set(CORVANE_JS_LIBS Velmora Streams AbortController TextEncoderDecoder URL Request Headers FormData)
# package name, licence file inside the package
set(CORVANE_JS_LIB_LICENSES
  "web-streams-polyfill|LICENSE"
  "punycode|LICENSE-MIT.txt")

set(CORVANE_JS_LIB_OUTPUTS)
foreach(lib IN LISTS CORVANE_JS_LIBS)
  set(source "${PROJECT_SOURCE_DIR}/assets/corvane_js_libs/${lib}.js")
  set(output "${CMAKE_BINARY_DIR}/assets/corvane_js_libs/${lib}.js")
  file(STRINGS "${source}" bundles REGEX "// @bundle ")
  set(depends "${source}" "${PROJECT_SOURCE_DIR}/cmake/PackJsLib.cmake")
  foreach(line IN LISTS bundles)
    string(REGEX REPLACE "^.*// @bundle " "" path "${line}")
    string(STRIP "${path}" path)
    if(NOT EXISTS "${CORVANE_NPM_DIR}/${path}")
      message(FATAL_ERROR "${CORVANE_NPM_DIR}/${path} is missing: run scripts/setup.sh first")
    endif()
    list(APPEND depends "${CORVANE_NPM_DIR}/${path}")
  endforeach()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -DVENDOR_DIR=${CORVANE_NPM_DIR}
            -P "${PROJECT_SOURCE_DIR}/cmake/PackJsLib.cmake"
    DEPENDS ${depends}
    COMMENT "Packing the JavaScript library ${lib}.js")
  list(APPEND CORVANE_JS_LIB_OUTPUTS "${output}")
endforeach()

foreach(entry IN LISTS CORVANE_JS_LIB_LICENSES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 package)
  list(GET parts 1 file)
  corvane_pack_license("${CORVANE_NPM_DIR}/${package}/${file}"
                       "${CMAKE_BINARY_DIR}/assets/corvane_js_libs/licenses/${package}.txt" CORVANE_JS_LIB_OUTPUTS)
endforeach()
