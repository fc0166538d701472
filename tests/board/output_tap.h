// Reads what the program prints while it runs: stdout goes to a temp file
// for the tap's life, Text() may be read at any time, and all of it is
// printed when the tap goes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_util.h"

class OutputTap {
 public:
  OutputTap() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  // What was caught is printed after all, test failures among it.
  ~OutputTap() {
    const std::string caught = Text();
    dup2(saved_, 1);
    fwrite(caught.data(), 1, caught.size(), stdout);
    fflush(stdout);
    close(saved_);
    fclose(file_);
  }
  OutputTap(const OutputTap&) = delete;
  OutputTap& operator=(const OutputTap&) = delete;

  std::string Text() const {
    fflush(stdout);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fileno(file_), buf, sizeof(buf), at)) > 0; at += n) out.append(buf, n);
    return out;
  }
  int Count(const std::string& what) const {
    const std::string t = Text();
    int n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }
  bool WaitFor(const std::string& what, int times = 1) const {
    return testutil::WaitUntil([&] { return Count(what) >= times; });
  }

 private:
  FILE* file_;
  int saved_;
};
