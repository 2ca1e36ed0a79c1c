# The exact texts of the programs' command line, one copy for the tests and
# the fuzzer: command-line.txt, made into GoldenTexts.h as it is (edit the
# text file; its sections open with "==== NAME" lines, TestSupport.h reads
# them).
include_guard(GLOBAL)

set(vessrin_golden ${CMAKE_CURRENT_LIST_DIR}/command-line.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vessrin_golden})
file(READ ${vessrin_golden} VESSRIN_GOLDEN_TEXTS)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/golden/GoldenTexts.h
  CONTENT "#pragma once\n\n// Made from tests/golden/command-line.txt: edit that file.\ninline constexpr char goldenTexts[] = R\"golden(@VESSRIN_GOLDEN_TEXTS@)golden\";\n"
  @ONLY)
add_library(VessrinGoldenTexts INTERFACE)
target_include_directories(VessrinGoldenTexts INTERFACE ${PROJECT_BINARY_DIR}/golden)
