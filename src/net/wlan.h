// Wireless interfaces.
#pragma once

// The wireless interfaces found: *names (malloc, the caller frees) holds
// one 16-byte name per interface. The count.
int WLAN_Init(char (**names)[16]);
