// The small request functions every web handler uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/http_server.h"

// A request variable: spaces 2, 0, 3, 5, 6 in that order; a name that starts
// with "HTTP_" is also asked without the prefix right after the full name in
// each space. The default pointer itself when nothing is found.
const char* RMT_GetVar(MaRequest* rq, const char* name, const char* dflt);

// Walks the keys of a query from *position: the key text before the next
// "=" goes to key_out, its name (before "[") to name_out; the result is the
// number between "[" and "]", or 0. *position then points after the "=".
// At the end: *position 0 and all ones; beyond the end: all ones, *position
// unchanged. Outputs are cut at their capacity - 1 and always terminated.
uint64_t getKeyName(const char* query, int* position, char* name_out, size_t name_cap, char* key_out,
                    size_t key_cap);

// The value after the first "=" that follows the first occurrence of name in
// text, up to "&" or the end, into value_out (cut at cap - 1, terminated).
// value_out, or null when text or name is missing, name does not occur or no
// "=" follows.
char* RMT_GetQueryParam(const char* text, const char* name, char* value_out, size_t cap);

// The request's variables as a key page (and in the log).
void RMT_get_AllHttpData(MaRequest* rq);
