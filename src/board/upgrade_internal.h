// What the package searches and the installer share inside the board.
#pragma once

#include <string>
#include <vector>

#include "board/upgrade_pack.h"

// The package chosen in "/upgrade/net" (a plain name), "" when none.
void upg_set_net_package(const std::string& name);
std::string upg_net_package();
// The names in a board folder, sorted; empty when it cannot be read.
std::vector<std::string> upg_list_dir(const char* dir);
