#pragma once

// Vessrin's headers are C++17. An older standard would fail on them with
// many errors that say nothing of it; this says it once, and stops there.
#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "Vessrin needs C++17 or later: compile with -std=c++17 (CMake's Vessrin::Vessrin asks for it)"
#include <the compilation stops here> // a missing header ends it: no further error
#endif
