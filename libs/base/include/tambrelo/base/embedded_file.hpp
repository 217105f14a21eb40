#pragma once
// A file of the build embedded into read-only data: the bytes between
// NAME_begin and NAME_end, followed by a zero byte that is not counted.
// Use once per name, at namespace scope, in one source file.

#include <cstdint>

#define TAMBRELO_EMBED_FILE(name, path)     \
  asm(".section .rodata\n"                  \
      ".balign 16\n"                        \
      ".global " #name "_begin\n" #name     \
      "_begin:\n"                           \
      ".incbin \"" path                     \
      "\"\n"                                \
      ".global " #name "_end\n" #name       \
      "_end:\n"                             \
      ".byte 0\n"                           \
      ".previous\n");                       \
  extern "C" {                              \
  extern const std::uint8_t name##_begin[]; \
  extern const std::uint8_t name##_end[];   \
  }
