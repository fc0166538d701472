// Versions of the firmware parts: the root file system and kernel in flash,
// the web files, the application, the device tree, the boot loader and the
// running FPGA; and the check of an FPGA image against the running one.
//
// Contract:
// - Version texts are 4 characters plus a terminator (out: 5 bytes).
// - GetRFSVer: the digits after "ver:" in bytes 32-63 of "/dev/mtd2"'s
//   header, zero-padded on the left to 4; "9999" without "ver:". 0, or -1
//   when the partition cannot be opened or read.
// - GetWebVer: "%04d" of the number after "$Rev:" in "/mtd1/http.ver",
//   "0000" without one (a number of more than 4 digits keeps its first 4). 0.
// - GetKernelVer: from the board's "/proc/version", the release after its
//   third number ("2.6.23.62445" gives "6244", "2.6.23.7" gives "0007");
//   the output is left as it was when the file cannot be read. 0.
// - GetApVer: the number of a 4-character version (digits 0-9, letters
//   10-35, others 0); a null text or one of another length counts as the
//   built-in "6244".
// - GetDtbVer/GetUbootVer: read the device tree (first good block of
//   "/dev/mtd3", at most one erase block) or the boot loader (offset 0 of
//   "/dev/mtd0", at most 1 MiB) into buf; the decimal number after "[$Rev: "
//   or "[Rev. " (any case) goes to *rev (left as it was without a marker).
//   The bytes read, or -1 (or the read's result for the boot loader).
// - GetFpgaVer: the hex number after the last "-" of the first "hwinfo"
//   line of the board's "/proc/cpuinfo"; -1 without one.
// - CheckFpgaVer: 0 to accept an FPGA image version, -1 to refuse; images
//   of the 0xE0, 0xF0 and 0xB0 families only go on an FPGA of their own
//   family, any other is accepted. The running version is read on the first
//   call and kept (FW_RereadFpgaVer forgets it, after the FPGA is reloaded).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kApVersion = "6244";
constexpr const char* kWebVerFile = "/mtd1/http.ver";

int GetRFSVer(char* out);
int GetWebVer(char* out);
int GetKernelVer(char* out);
int GetApVer(const char* text);
int GetDtbVer(int* fd, int* rev, char* buf, int len);
int GetUbootVer(int* fd, int* rev, char* buf, int len);
int GetFpgaVer();
int CheckFpgaVer(int image_ver);
void FW_RereadFpgaVer();

// The parsers behind them, on text from flash and files.
void FW_RfsVerFromHeader(const uint8_t* hdr, size_t len, char* out);
void FW_WebVerFromText(const char* text, size_t len, char* out);
bool FW_KernelVerFromText(const char* text, size_t len, char* out);
// The decimal number after marker (any case) in buf; false without marker.
// text (80 bytes, may be null) gets the text from the marker up to "]".
bool FW_RevAfterMarker(const char* buf, size_t len, const char* marker, int* rev, char* text);
int FW_FpgaVerFromCpuinfo(const char* text, size_t len);
