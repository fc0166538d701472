// The two-way audio intake: a talk client's byte stream, cut into receives
// at every offset and at places the input chooses, through the ring of
// receive buffers and the staging block into the core's 1,024-byte blocks.
// Every byte must come out once, in order, and the rest wait staged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "net/twoway_ring.h"

namespace {

void collect(const uint8_t* block, void* arg) {
  static_cast<std::string*>(arg)->append(reinterpret_cast<const char*>(block), kTwaBlock);
}

// Receives of the sizes given (each at most one buffer), the write side
// draining one buffer after every `pace` receives and whenever the ring is full.
void run(const std::string& stream, const std::vector<size_t>& reads, int pace) {
  static tTwoWayRing ring;
  TWA_RingReset(&ring);
  tTwoWayStage stage{};
  std::string out;
  auto drain_one = [&] {
    int n = 0;
    const uint8_t* p = TWA_RingData(&ring, &n);
    if (!p) return false;
    // Exact-size copy: a read past the buffer's count is caught.
    const std::vector<uint8_t> got(p, p + n);
    TWA_StageFeed(&stage, got.data(), n, collect, &out);
    TWA_RingRelease(&ring);
    return true;
  };
  size_t at = 0;
  int since = 0;
  for (size_t r : reads) {
    while (r > 0) {
      const size_t n = r < size_t{kTwaBufferSize} ? r : size_t{kTwaBufferSize};
      uint8_t* space = TWA_RingSpace(&ring);
      if (!space) {
        drain_one();
        space = TWA_RingSpace(&ring);
        if (!space) abort();
      }
      memcpy(space, stream.data() + at, n);
      TWA_RingCommit(&ring, static_cast<int>(n));
      at += n;
      r -= n;
      if (++since >= pace) {
        drain_one();
        since = 0;
      }
    }
  }
  while (drain_one()) {
  }
  const size_t whole = stream.size() / kTwaBlock * kTwaBlock;
  if (at != stream.size() || out.size() != whole || out.compare(0, whole, stream, 0, whole) != 0 ||
      static_cast<size_t>(stage.fill) != stream.size() - whole ||
      memcmp(stage.block, stream.data() + whole, static_cast<size_t>(stage.fill)) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 20000) return 0;
  FuzzInput in(data, size);
  const int pace = 1 + in.U8() % 9;
  const std::string cuts = in.Take(in.U8());
  const std::string stream = in.Rest();
  // Two receives cut at every offset (at most 512 places).
  const size_t step = stream.size() / 512 + 1;
  for (size_t cut = 0; cut <= stream.size(); cut += step) run(stream, {cut, stream.size() - cut}, pace);
  // Receives of the sizes the input gives, two bytes each (0 means a whole buffer).
  std::vector<size_t> reads;
  size_t left = stream.size();
  for (size_t i = 0; i + 1 < cuts.size() && left > 0; i += 2) {
    size_t n = (static_cast<uint8_t>(cuts[i]) | static_cast<uint8_t>(cuts[i + 1]) << 8) % (kTwaBufferSize + 1);
    if (n == 0 || n > left) n = n == 0 ? (left < size_t{kTwaBufferSize} ? left : size_t{kTwaBufferSize}) : left;
    reads.push_back(n);
    left -= n;
  }
  if (left > 0) reads.push_back(left);
  run(stream, reads, pace);
  return 0;
}
