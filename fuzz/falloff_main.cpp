// The tool's own entry, renamed so that the fuzzer can call it in-process.
#define main falloff_main
#include "../src/main.cpp"
