// KRT_EXPORT marks a function that the program exports under its own name:
// the heap and library start-up families.
#pragma once

#if defined(_WIN32)
#define KRT_EXPORT __declspec(dllexport)
#else
#define KRT_EXPORT __attribute__((visibility("default")))
#endif
