# QuickJS sources are fetched by scripts/setup.sh into the build tree (never committed).
set(QUICKJS_DIR "${CMAKE_BINARY_DIR}/third_party/quickjs" CACHE PATH "QuickJS 2021-03-27 sources")
if(NOT EXISTS "${QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS sources missing in ${QUICKJS_DIR}: run scripts/setup.sh first")
endif()
set(QUICKJS_SOURCES
  ${QUICKJS_DIR}/quickjs.c ${QUICKJS_DIR}/libregexp.c ${QUICKJS_DIR}/libunicode.c
  ${QUICKJS_DIR}/cutils.c ${QUICKJS_DIR}/libbf.c)
add_library(quickjs STATIC ${QUICKJS_SOURCES})
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" PUBLIC CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -fno-sanitize=nonnull-attribute)
target_include_directories(quickjs SYSTEM PUBLIC ${QUICKJS_DIR})
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m ${CMAKE_DL_LIBS} pthread)

# The same engine with its assertions on, whatever the build type: freeing a runtime that still
# holds a value aborts. Linked as objects, it takes the place of `quickjs` in the executables that
# use it (tests/CMakeLists.txt).
add_library(quickjs_checked OBJECT ${QUICKJS_SOURCES})
target_compile_definitions(quickjs_checked PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_compile_options(quickjs_checked PRIVATE -w -fno-sanitize=nonnull-attribute -UNDEBUG)
target_include_directories(quickjs_checked SYSTEM PRIVATE ${QUICKJS_DIR})
set_target_properties(quickjs_checked PROPERTIES POSITION_INDEPENDENT_CODE ON)
