# Libraries of later subsystems, linked into dvrlib.
find_package(PkgConfig REQUIRED)
# The stand-in encoders and decoders make and check real frames.
pkg_check_modules(DVR_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)
target_link_libraries(dvrlib PUBLIC PkgConfig::DVR_FFMPEG)
