// What a client hands the web server, read: form fields (query and
// urlencoded bodies), request paths and multipart/form-data uploads.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Percent-decoding; plus_space turns "+" into a blank (form fields, not paths).
std::string WEB_UrlDecode(const char* text, size_t len, bool plus_space);

// Fields of "a=1&b=x+y" in order, decoded. Fields that name upload results
// ("...:FILENAME", "...:SIZE") are dropped: only the upload record sets them.
void WEB_DecodeForm(const char* text, size_t len, std::vector<std::pair<std::string, std::string>>* out);

// True when a field name is one the upload record owns.
bool WEB_IsUploadVarName(const std::string& name);

// The decoded path of a request target (query cut off) into *out; -1 when
// it is refused: not absolute, a ".." segment (also percent-encoded), a
// NUL or a backslash.
int WEB_CheckPath(const char* target, std::string* out);

struct tMultipartPart {
  std::string name;
  std::string filename;  // the client's name; present only for file fields
  bool is_file = false;
  const char* data = nullptr;
  size_t len = 0;
};

// The boundary of a multipart/form-data Content-Type; "" when it is not one.
std::string WEB_MultipartBoundary(const char* content_type);

// Cuts body into its parts (data points into body); 0, or -1 when malformed.
int WEB_ParseMultipart(const std::string& boundary, const char* body, size_t len,
                       std::vector<tMultipartPart>* parts);
