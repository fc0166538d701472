// A whole-disk image's first sectors as the tools (or anyone) left them:
// the stand-in reads its MBR or GPT to serve the partition nodes.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "sim/part_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  uint64_t high = in.U16();
  uint64_t sectors = (high << 16 | in.U16()) * 64;  // disk size
  const std::string bytes = in.Rest();
  std::vector<SimPart> parts;
  int n = SIM_ParsePartTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sectors, &parts);
  if (n != static_cast<int>(parts.size())) abort();
  for (const SimPart& p : parts)
    if (p.first == 0 || p.count == 0 || p.first + p.count > sectors || p.number < 1 || p.number > 128) abort();
  return 0;
}
