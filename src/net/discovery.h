// Unit discovery: the recorders and other devices that answer the
// discovery broadcast on an interface.
#pragma once

#include <cstdint>

struct UnitInfo;

// The units of a kind (null: every kind) on the network (0: any): a list
// the caller frees (malloc); the count, 0 with *units null when none.
int DM_GetAllUnit(const char* iface, UnitInfo** units, const char* type, uint32_t network);
