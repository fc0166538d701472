// A disk's identify, S.M.A.R.T. data and threshold blocks, and the
// "/proc/ide" identify and smart_values texts the driver prints of them.
#include <cstring>

#include "disk/drive_id.h"
#include "disk/smart.h"
#include "fuzz_support.h"

// Cuts up to three 512-byte blocks off the input for the formatters that work on records in
// memory, then stores the remainder as two files for the readers that take a device name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  FuzzInput in(data, size);
  AtaIdentify id;
  SmartValues values;
  SmartThresholds thr;
  std::string b = in.Take(512);
  // The copy length is b.size(), so when the input runs short the rest of the record stays zero
  // instead of holding stack bytes.
  memset(&id, 0, sizeof id);
  memcpy(&id, b.data(), b.size());
  b = in.Take(512);
  memset(&values, 0, sizeof values);
  memcpy(&values, b.data(), b.size());
  b = in.Take(512);
  memset(&thr, 0, sizeof thr);
  memcpy(&thr, b.data(), b.size());
  smart_is_enabled(&id);
  char text[65];
  smart_format_id_string(text, &id, 27, 40);
  smart_format_id_string(text, &id, 10, 20);
  char capacity[32];
  smart_capacity_string(&id, capacity);
  for (int mode = 0; mode < 3; ++mode) smart_print_attributes(&values, &thr, mode);
  int64_t t;
  SMART_GetTemperature(&values, &t);
  for (const SmartAttribute& a : values.attr) {
    smart_attribute_raw(&a);
    smart_attribute_name(text, a.id);
  }

  // The declarators run left to right, so identify takes its piece before Rest takes what remains.
  std::string identify = in.Piece(), smart_values = in.Rest();
  FUZZ_WriteFile("/proc/ide/hda/identify", identify.data(), identify.size());
  FUZZ_WriteFile("/proc/ide/hda/smart_values", smart_values.data(), smart_values.size());
  // Room for the 20, 8 and 40 characters of the ATA fields plus a NUL.
  char sn[21], fw[9], model[41];
  Dev_GetDevIdentify("/dev/hda", sn, fw, model);
  SmartValuePair pair = {194, 0};
  Dev_GetSmartValue("/dev/hda", &pair);
  return 0;
}
