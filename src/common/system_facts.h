// Serial port paths and small facts of the system from /proc.
#pragma once

#include <cstdint>

// Logical serial ports: 1 the on-board "/dev/ttyS2"; 2, 3, 4 the USB-serial
// adapters in hub sockets "1.3", "1.2", "1.1" ("/dev/ttyUSB<n>", node 188/n).
// out holds at least 32 bytes. 0, or -1.
int COM_GetSerialPort(int kind, char* out);
// The number of PCI device lines that contain text (letter case ignored), or -1.
int COM_GetPciDevice(const char* text);
// As COM_GetPciDevice, storing each line's vendor/device word into ids.
int COM_GetPciDeviceId(const char* text, uint32_t* ids, int size);
// Free memory and swap from the old meminfo summary lines. 0 when read, else -1.
int COM_GetFreeMemAndSwap(int* free_mem, int* free_swap);
// What descriptor fd refers to; its link target into path (128 bytes) when
// given. 0, or -1.
int COM_GetFdInfo(int fd, char* path, int verbose);
// "6.1.0" and "amd64" from "Linux version 6.1.0-amd64 ..."; each out holds
// at least kKernelTextLen bytes.
constexpr int kKernelTextLen = 64;
void COM_GetKernelVersion(char* version, char* suffix);
void COM_ShowVersion();
