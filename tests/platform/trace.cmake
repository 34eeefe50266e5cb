# The trace writer: folding of runs, the file it appends to.
# SPDX-License-Identifier: MIT
dispkit_test(platform_trace_test SOURCES trace_test.cpp LIBS dispkit_platform)
