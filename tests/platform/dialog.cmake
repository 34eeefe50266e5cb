# Tests of the dialog engine, its front-ends and the resource compiler.
# SPDX-License-Identifier: MIT
dispkit_test(platform_dialog_test
  SOURCES dialog_engine_test.cpp dialog_script_test.cpp dialog_rc_test.cpp
  LIBS dispkit_platform dispkit_rc)
dispkit_add_resources(TARGET platform_dialog_test RC dialog_data/dialog_test.rc SYMBOL kDialogTestResources)
add_dependencies(platform_dialog_test dispkit-rc)
target_compile_definitions(platform_dialog_test PRIVATE DISPKIT_RC_PROGRAM="$<TARGET_FILE:dispkit-rc>")
