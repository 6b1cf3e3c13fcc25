// Stand-in for the runtime's host-side C++ header. The generated host callers
// include it but name nothing of it beyond the ABI records.
#pragma once

#include "quillmar/abi.hpp"
