// The library keeps its tables to itself; the tests compile their own copy
// of the shipped sources to look at them.
#include "templates/tonemasks.cpp"
