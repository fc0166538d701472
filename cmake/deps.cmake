target_link_libraries(dvrlib PUBLIC uuid)
