// The record-mode limits: per codec and resolution, the frame-rate step
// (delta) and the least and most rate a channel may be given, by model.
#pragma once

#include <cstdint>

int DVR_GetRecModeLimits(uint32_t codec, uint32_t res, uint8_t* delta, uint8_t* min, uint8_t* max);
// Fills the state's limit table and prints it.
void DVR_LogRecModeLimits();
