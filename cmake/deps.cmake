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
