# Outside libraries, each linked into the folder's library that uses it.
find_package(PkgConfig REQUIRED)
# MOUNT protocol notices (UMNT) to NFS servers.
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
target_link_libraries(dvr_disk PUBLIC PkgConfig::TIRPC)
# The stand-in encoders and decoders make and check real frames.
pkg_check_modules(DVR_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)
target_link_libraries(dvr_sim PUBLIC PkgConfig::DVR_FFMPEG)
# Time-based row UUIDs of the mount table.
target_link_libraries(dvr_store PUBLIC uuid)
# The on-screen glyphs come from GNU Unifont (Debian package unifont) and the
# message table from its source text; both are generated into the ui library.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DVR_UNIFONT_HEX /usr/share/unifont/unifont.hex CACHE FILEPATH "GNU Unifont in .hex form")
if(NOT EXISTS ${DVR_UNIFONT_HEX})
  message(FATAL_ERROR "${DVR_UNIFONT_HEX} missing: install the Debian package unifont")
endif()
set(DVR_UI_TEXT ${CMAKE_SOURCE_DIR}/src/ui/text)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/gen_osd_glyphs.py ${DVR_UNIFONT_HEX}
          ${DVR_UI_TEXT}/cjk_chars.txt ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_osd_glyphs.py ${DVR_UNIFONT_HEX} ${DVR_UI_TEXT}/cjk_chars.txt
  COMMENT "Building the on-screen glyphs")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/msg_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/gen_msg_table.py
          ${DVR_UI_TEXT}/messages_en.txt ${CMAKE_BINARY_DIR}/gen/msg_table.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_msg_table.py ${DVR_UI_TEXT}/messages_en.txt
  COMMENT "Building the message table")
target_sources(dvr_ui PRIVATE ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp ${CMAKE_BINARY_DIR}/gen/msg_table.cpp)
