// ICMP echo client (64-byte echoes, 0.5-s waits, 0.5-s pace) and the
// gateway test of the factory self-test. One caller at a time: the
// counters are module words.
#pragma once

#include <cstdint>

// dest in network byte order. 0 when at least count * 4 / 10 replies came
// back, else -1.
int myping(uint32_t dest, int count);
// dest null: the default gateway of eth0. Stores the loss percentage.
int myping_test_gateway(int* loss, const uint32_t* dest);
