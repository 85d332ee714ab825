// Bytes of the resources compiled into the program (the PNG images), looked up the way the
// Win32 resource calls do: by a type name and an integer id.
#pragma once

#include <cstddef>

struct ResourceBytes {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// Looks up an embedded resource by type name and integer id; false when absent. The bytes stay
// valid for the life of the program and are never freed.
bool FindResourceBytes(const wchar_t* type, int id, ResourceBytes& out);
