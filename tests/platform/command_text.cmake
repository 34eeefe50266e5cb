# The kit's shared command-line text rules: numbers, the register grid, the end of output.
# SPDX-License-Identifier: MIT
dispkit_test(platform_command_text_test SOURCES command_text_test.cpp LIBS dispkit_platform)
