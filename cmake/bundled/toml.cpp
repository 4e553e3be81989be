// toml++'s compiled part, built into our own code: every other file includes its headers
// without it.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
