// The entry points of the probe plug-in: the generated glue, from a
// translation unit of its own (the factory is defined in probe.cpp).
#include "init.hpp"
