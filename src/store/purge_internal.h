// Helpers shared by the overwrite pass and the event deletions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "DIR" folders of a board tree, in name order; negative and 2147483647 skipped.
std::vector<int32_t> PURGE_DirNumbers(const std::string& tree);
