// The texts and pppd arguments of the dial-up links, built apart from
// running them.
#pragma once

#include <string>
#include <vector>

// mgetty's login table of the dial-in entries 0-7.
std::string DIAL_LoginTable(void* const* entries);
// The connect script pppd runs through a shell: number must have passed
// DIAL_DialStringOk.
std::string DIAL_ChatScript(const char* number);
// pppd's argument vector for a dial slice on device dev.
std::vector<std::string> DIAL_PppdArgs(void* const* slice, bool mobile, const char* dev);
