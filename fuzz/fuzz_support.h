// What the fuzz targets share: a temp root made once per process (the
// board's files of a target live there, as on a unit), quiet diagnostics,
// and a reader that cuts one input into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sends the product's diagnostics (printf to stdout) to /dev/null unless
// FUZZ_VERBOSE is set: printing every parse would be most of the run time.
void FUZZ_Quiet();

// A fresh temp folder set as the root (DVR_ROOT and ROOT_Set) on the first
// call; removed at exit. Returns its host path.
const std::string& FUZZ_Root();

// Writes bytes to a board path under the root, making its folders.
bool FUZZ_WriteFile(const std::string& board_path, const void* data, size_t size);
// Ends a run on the stand-in board: its journal (memory and file) starts
// again, so a long run neither grows nor looks like a leak to the fuzzer.
void FUZZ_EndRun();

// The root (FUZZ_Root) with one stand-in disk, sda1 mounted at "/ext_000"
// and in the mount table, as after start-up. Once per process.
void FUZZ_OneDiskStore();
// Writes an index or image file of the store on "/ext_000" (normal or event).
bool FUZZ_PutStoreFile(bool event, bool image, uint64_t file_no, const std::string& bytes);
// FUZZ_OneDiskStore with a 1 MiB decoder region behind the playback feed,
// so the readers deliver frames as to a decoder.
void FUZZ_PlaybackStore();

// Makes a board folder and its parents.
void FUZZ_MakeDir(const std::string& board_path);
// Removes a board path and everything beneath it.
void FUZZ_RemoveTree(const std::string& board_path);

// Cuts an input into pieces; reads past the end give zeros and empty pieces.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  uint8_t U8() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  // A piece of at most n bytes.
  std::string Take(size_t n) {
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  // A piece whose length is the next 16-bit word.
  std::string Piece() { return Take(U16()); }
  std::string Rest() { return Take(left_); }
  size_t Left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};
