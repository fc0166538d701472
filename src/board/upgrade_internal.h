// What the package searches and the installer share inside the board.
#pragma once

#include <string>
#include <vector>

// The package chosen in "/upgrade/net" (a plain name), "" when none.
void upg_set_net_package(const std::string& name);
std::string upg_net_package();
// Runs a program with an argv through the runner; its exit code, or -1.
int upg_run(const std::vector<std::string>& argv);
// Empties a folder's entries (links unlinked, not followed); the folder stays.
void upg_empty_dir(const char* dir);
// Makes and mounts a RAM disk on dir; 0 or -1.
int upg_ram_disk(const char* dev, const char* dir);
// The names in a board folder, sorted; empty when it cannot be read.
std::vector<std::string> upg_list_dir(const char* dir);
