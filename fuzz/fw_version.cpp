// Version texts from flash and files: a root-file-system header, the web
// files' version file, the kernel's version line, a device-tree or boot
// loader image and the cpuinfo text.
#include <cstring>
#include <string>

#include "board/fw_version.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 200000) return 0;
  FuzzInput in(data, size);
  const std::string rfs = in.Piece(), web = in.Piece(), kernel = in.Piece(), image = in.Piece();
  const std::string cpuinfo = in.Rest();
  char out[5];
  auto check = [&] {
    if (strlen(out) != 4) __builtin_trap();  // always a 4-character text
  };
  FW_RfsVerFromHeader(reinterpret_cast<const uint8_t*>(rfs.data()), rfs.size(), out);
  check();
  FW_WebVerFromText(web.data(), web.size(), out);
  check();
  if (FW_KernelVerFromText(kernel.data(), kernel.size(), out)) check();
  int rev = 0;
  char text[80];
  FW_RevAfterMarker(image.data(), image.size(), "[$Rev: ", &rev, text);
  FW_RevAfterMarker(image.data(), image.size(), "[Rev. ", &rev, text);
  FW_FpgaVerFromCpuinfo(cpuinfo.data(), cpuinfo.size());
  GetApVer(kernel.c_str());
  return 0;
}
