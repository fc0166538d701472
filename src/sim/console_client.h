// One request to the stand-in board's control socket, as board-console sends
// it: for the tool and for tests that drive a running board many times a
// second without starting a process for each request.
#pragma once

#include <string>

// Sends line (no newline) to the board under root and reads its reply until
// the closing ".": the reply's lines, each with its newline, in *out.
// Returns 0 when the board answered, 1 when it answered with an error
// ("ERR ..." first), 2 when it cannot be reached or did not answer within
// timeout_ms (0: no bound); *err then says why.
int SIM_ConsoleRequest(const std::string& root, const std::string& line, std::string* out, std::string* err,
                       int timeout_ms = 0);
