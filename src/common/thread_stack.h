// The least stack any thread of the program is given.
#pragma once

#include <cstddef>

// In bytes. Referencing it links the floor into the program.
size_t COM_MinThreadStack();
