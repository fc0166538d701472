# Outside libraries, each linked into the folder's library that uses it.
find_package(PkgConfig REQUIRED)
# MOUNT protocol notices (UMNT) to NFS servers.
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
target_link_libraries(dvr_disk PUBLIC PkgConfig::TIRPC)
# The stand-in encoders and decoders make and check real frames with
# libavcodec, opened at first use (src/sim/standin_codec.cpp): only its
# headers are needed here.
pkg_check_modules(DVR_FFMPEG REQUIRED libavcodec libavutil)
target_include_directories(dvr_sim PRIVATE ${DVR_FFMPEG_INCLUDE_DIRS})
target_compile_options(dvr_sim PRIVATE ${DVR_FFMPEG_CFLAGS_OTHER})
# The UPnP client of the router's port mapping.
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
target_link_libraries(dvr_net PUBLIC PkgConfig::MINIUPNPC)
# POS.DB, the POS text database of every recording disk.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(dvr_serial PUBLIC PkgConfig::SQLITE3)
# Time-based row UUIDs of the mount table.
target_link_libraries(dvr_store PUBLIC uuid)
# The on-screen glyphs come from GNU Unifont (Debian package unifont); the
# message table, the shared option and text tables, the menu pages' records
# and the CJK characters the texts use come from the text tables of every
# language, the shared tables' list and the pages' record tables.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DVR_UNIFONT_HEX /usr/share/unifont/unifont.hex CACHE FILEPATH "GNU Unifont in .hex form")
if(NOT EXISTS ${DVR_UNIFONT_HEX})
  message(FATAL_ERROR "${DVR_UNIFONT_HEX} missing: install the Debian package unifont")
endif()
set(DVR_UI_TEXT ${CMAKE_SOURCE_DIR}/src/ui/text)
file(GLOB DVR_TEXT_TABLES CONFIGURE_DEPENDS ${DVR_UI_TEXT}/messages_*.txt)
# The pages' record files in menu order: siblings from several files are
# linked in this order, so the Main Menu's pages keep the order their
# privilege items are numbered by (System, Monitor, Camera, Record,
# Sequence, Event, Database, Video Export, Configuration, POS, Shutdown).
set(DVR_RECORD_FILES root sys_setup monitor_setup camera_setup record_setup sequence_setup event_setup database video_export configuration pos_setup shutdown search
                     factory_test)
file(GLOB DVR_RECORD_FOUND CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/menu/records/*.txt)
set(DVR_RECORD_TABLES "")
foreach(f ${DVR_RECORD_FILES})
  list(APPEND DVR_RECORD_TABLES ${CMAKE_SOURCE_DIR}/src/menu/records/${f}.txt)
endforeach()
foreach(f ${DVR_RECORD_FOUND})
  if(NOT f IN_LIST DVR_RECORD_TABLES)
    message(FATAL_ERROR "${f}: add it to DVR_RECORD_FILES in menu order")
  endif()
endforeach()
set(DVR_CALLBACK_HEADERS ${CMAKE_SOURCE_DIR}/src/menu/callback_root.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_passwd.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_sys_setup.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_datetime.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_monitor.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_camera.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_record.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_sequence.h
                         ${CMAKE_SOURCE_DIR}/src/menu/rec_camcfg.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_event.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_alert.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_search.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_export.h
                         ${CMAKE_SOURCE_DIR}/src/menu/smart_search_page.h
                         ${CMAKE_SOURCE_DIR}/src/menu/text_query_page.h
                         ${CMAKE_SOURCE_DIR}/src/menu/rec_schedule.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_database.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_config.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_syslog.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_pos.h
                         ${CMAKE_SOURCE_DIR}/src/menu/waypoint_page.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_upgrade.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_network.h
                         ${CMAKE_SOURCE_DIR}/src/menu/storage_pages.h
                         ${CMAKE_SOURCE_DIR}/src/menu/callback_test.h)
set(DVR_RECORD_ARGS "")
foreach(t ${DVR_RECORD_TABLES})
  list(APPEND DVR_RECORD_ARGS --records ${t})
endforeach()
foreach(h ${DVR_CALLBACK_HEADERS})
  list(APPEND DVR_RECORD_ARGS --callbacks ${h})
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/msg_table.cpp ${CMAKE_BINARY_DIR}/gen/menu_tables.cpp
         ${CMAKE_BINARY_DIR}/gen/menu_records.cpp ${CMAKE_BINARY_DIR}/gen/cjk_chars.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/gen_msg_table.py --text ${DVR_UI_TEXT}
          --msg-out ${CMAKE_BINARY_DIR}/gen/msg_table.cpp --tables-out ${CMAKE_BINARY_DIR}/gen/menu_tables.cpp
          ${DVR_RECORD_ARGS}
          --records-out ${CMAKE_BINARY_DIR}/gen/menu_records.cpp --cjk-out ${CMAKE_BINARY_DIR}/gen/cjk_chars.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_msg_table.py ${DVR_TEXT_TABLES} ${DVR_UI_TEXT}/tables.txt
          ${DVR_RECORD_TABLES}
          ${DVR_CALLBACK_HEADERS}
  COMMENT "Building the menu texts and records")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/gen_osd_glyphs.py ${DVR_UNIFONT_HEX}
          ${CMAKE_BINARY_DIR}/gen/cjk_chars.txt ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_osd_glyphs.py ${DVR_UNIFONT_HEX} ${CMAKE_BINARY_DIR}/gen/cjk_chars.txt
  COMMENT "Building the on-screen glyphs")
target_sources(dvr_ui PRIVATE ${CMAKE_BINARY_DIR}/gen/osd_glyphs.cpp ${CMAKE_BINARY_DIR}/gen/msg_table.cpp
                              ${CMAKE_BINARY_DIR}/gen/menu_tables.cpp)
target_sources(dvr_menu PRIVATE ${CMAKE_BINARY_DIR}/gen/menu_records.cpp)
# A record names the fields its page sets; the rest start zero on purpose.
set_source_files_properties(${CMAKE_BINARY_DIR}/gen/menu_records.cpp PROPERTIES
                            COMPILE_OPTIONS -Wno-missing-field-initializers)
# The web server's HTTP engine; our layer in src/web does dispatch, Digest
# and uploads itself. Debian's CMake package also names the civetweb
# program of another package and fails without it, so the library is found
# by hand.
find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
find_library(CIVETWEB_LIBRARY civetweb REQUIRED)
add_library(civetweb::civetweb UNKNOWN IMPORTED)
set_target_properties(civetweb::civetweb PROPERTIES IMPORTED_LOCATION ${CIVETWEB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CIVETWEB_INCLUDE_DIR})
target_link_libraries(dvr_web PUBLIC civetweb::civetweb)
# TLS of the mail worker's SMTP links.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libssl libcrypto)
target_link_libraries(dvr_net PUBLIC PkgConfig::OPENSSL)
