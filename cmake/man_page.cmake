# tgaconv(1), made by help2man from the program's own --help and --version,
# so that it cannot drift from them; tools/tgaconv/tgaconv.h2m adds what
# --help does not hold (pixel rules, examples). help2man is needed only with
# the tools.
find_program(TGA_HELP2MAN help2man)
if(NOT TGA_HELP2MAN)
  message(FATAL_ERROR "tgaconv's man page needs help2man (Debian: help2man), "
                      "or build the filter alone with -DTGA_BUILD_TOOLS=OFF")
endif()
set(TGACONV_MAN_INCLUDE ${PROJECT_SOURCE_DIR}/tools/tgaconv/tgaconv.h2m)
set(TGACONV_MAN_PAGE ${PROJECT_BINARY_DIR}/man/tgaconv.1)
add_custom_command(OUTPUT ${TGACONV_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${TGA_HELP2MAN} --no-info --no-discard-stderr --section 1
          --name "convert TGA images to PNG, WebP, JPEG or PGM/PPM/PAM"
          --include ${TGACONV_MAN_INCLUDE} --output ${TGACONV_MAN_PAGE} $<TARGET_FILE:tgaconv>
  DEPENDS tgaconv ${TGACONV_MAN_INCLUDE}
  COMMENT "Writing tgaconv(1)"
  VERBATIM)
add_custom_target(tgaconv_man ALL DEPENDS ${TGACONV_MAN_PAGE})
