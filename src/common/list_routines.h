// Small routines over sorted things: the halving search of a time array,
// descending and ascending folder listings, and a time print.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>

// times[start..final] ascending (compared as signed 32-bit values): the
// first index whose time is not below query; -1 when times[final] < query.
int search_time_array(int start, int final_index, int32_t query, const uint32_t* times);
// Descending name order for scandir.
int reverse_alphasort(const struct dirent** a, const struct dirent** b);
// Lists a folder (board path) in name order into *list (free each entry and
// the array); the entry count less "." and "..", or -1.
int scan_dir_sorted(const char* folder, struct dirent*** list);
// "<label> YYYY/MM/DD hh:mm:ss" in local time. 0.
int print_time(const char* label, time_t t);
