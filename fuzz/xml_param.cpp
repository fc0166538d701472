// A camera's XML parameter page: the first line of the input names the
// item looked up, the rest is the page.
#include <cstring>
#include <string>

#include "common/text_util.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string name = nl == std::string::npos ? "" : in.substr(0, nl);
  std::string page = nl == std::string::npos ? in : in.substr(nl + 1);
  tXmlParamItem item{};
  strncpy(item.name, name.c_str(), sizeof item.name - 1);
  COM_ParserXmlData(page.c_str(), &item);
  return 0;
}
