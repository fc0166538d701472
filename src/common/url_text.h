// Text that goes into a request URL or out to a log: query values
// percent-encoded so they cannot add parameters, and secrets masked.
#pragma once

#include <string>

// Every byte outside the unreserved characters percent-encoded.
std::string COM_QueryEscape(const char* s);
// The path with the values of query parameters whose names hold "pw",
// "pass" or "key" (any case) written "***", for logs.
std::string COM_MaskQuerySecrets(const char* path);
