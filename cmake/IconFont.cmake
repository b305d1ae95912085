# The icon font of the window: the six weights of Phosphor Icons (fetched by scripts/setup.sh) and
# its licence, copied into the build tree and packed under :/assets/fonts/phosphor/.
set(CORVANE_PHOSPHOR_DIR "${CORVANE_NPM_DIR}/@phosphor-icons/web")
set(CORVANE_ICON_FONT_FILES
  "thin/Phosphor-Thin.ttf" "light/Phosphor-Light.ttf" "regular/Phosphor.ttf"
  "bold/Phosphor-Bold.ttf" "fill/Phosphor-Fill.ttf" "duotone/Phosphor-Duotone.ttf")

set(CORVANE_ICON_FONT_OUTPUTS)
foreach(file IN LISTS CORVANE_ICON_FONT_FILES ITEMS LICENSE)
  if(file STREQUAL "LICENSE")
    set(source "${CORVANE_PHOSPHOR_DIR}/LICENSE")
  else()
    set(source "${CORVANE_PHOSPHOR_DIR}/src/${file}")
  endif()
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: run scripts/setup.sh first")
  endif()
  get_filename_component(name "${source}" NAME)
  set(output "${CMAKE_BINARY_DIR}/assets/fonts/phosphor/${name}")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${output}"
    DEPENDS "${source}"
    COMMENT "Copying the icon font file ${name}")
  list(APPEND CORVANE_ICON_FONT_OUTPUTS "${output}")
endforeach()
