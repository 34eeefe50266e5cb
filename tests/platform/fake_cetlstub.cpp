// A stand-in transport library for the library-loading tests: one export with a known answer.
// SPDX-License-Identifier: MIT
extern "C" __attribute__((visibility("default"))) int CreateStream() { return 4242; }
