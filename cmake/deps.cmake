# MOUNT protocol notices (UMNT) to NFS servers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
target_link_libraries(dvrlib PUBLIC PkgConfig::TIRPC)
# Time-based row UUIDs of the mount table.
target_link_libraries(dvrlib PUBLIC uuid)
