# The table of the characters the national character sets of China, Japan, Taiwan and Korea hold
# among their common ones, made from the platform's converters by a small tool at build time; the
# build fails when a converter is missing or gives another count than the standard.
add_executable(corvane_common_chars_table ${PROJECT_SOURCE_DIR}/cmake/commonCharsTable.cpp)
target_link_libraries(corvane_common_chars_table PRIVATE Qt6::Core)
# A tool of the build: the sanitizers of the project's code stay out of it.
set_target_properties(corvane_common_chars_table PROPERTIES AUTOMOC OFF COMPILE_OPTIONS "" LINK_OPTIONS "")
target_compile_options(corvane_common_chars_table PRIVATE ${CORVANE_WARNINGS})
set(CORVANE_COMMON_CHARS_OUTPUT "${CMAKE_BINARY_DIR}/generated/commonChars.cpp")
add_custom_command(OUTPUT "${CORVANE_COMMON_CHARS_OUTPUT}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND corvane_common_chars_table "${CORVANE_COMMON_CHARS_OUTPUT}"
  DEPENDS corvane_common_chars_table
  COMMENT "Making the table of common CJK and Hangul characters")
