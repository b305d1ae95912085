# QuickJS sources are fetched by scripts/setup.sh into the build tree (never committed).
set(QUICKJS_DIR "${CMAKE_BINARY_DIR}/third_party/quickjs" CACHE PATH "QuickJS 2021-03-27 sources")
if(NOT EXISTS "${QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS sources missing in ${QUICKJS_DIR}: run scripts/setup.sh first")
endif()
add_library(quickjs STATIC
  ${QUICKJS_DIR}/quickjs.c ${QUICKJS_DIR}/libregexp.c ${QUICKJS_DIR}/libunicode.c
  ${QUICKJS_DIR}/cutils.c ${QUICKJS_DIR}/libbf.c)
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" PUBLIC CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -fno-sanitize=nonnull-attribute)
target_include_directories(quickjs SYSTEM PUBLIC ${QUICKJS_DIR})
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m ${CMAKE_DL_LIBS} pthread)
