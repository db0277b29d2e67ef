// What every host header uses so that it compiles alone, as C11 and as C++:
// C linkage for the routines declared, constants that are typed in C++ and
// enumeration constants in C (so that C can use them in array bounds and
// case labels), and layout checks in either language.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TGA_BEGIN_C_DECLS extern "C" {
#define TGA_END_C_DECLS }
#define TGA_CONSTANT(type, name, value) constexpr type name = (value);
#define TGA_STATIC_ASSERT(condition) static_assert(condition, #condition)
#else
#define TGA_BEGIN_C_DECLS
#define TGA_END_C_DECLS
// Every value fits an int, the type of a C enumeration constant.
#define TGA_CONSTANT(type, name, value) enum { name = (value) };
#define TGA_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif
