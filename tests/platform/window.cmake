# The window front-end, driven with real input events on Qt's offscreen platform; and the
# three dialog programs in their windows, against their scripts, with their pictures.
# SPDX-License-Identifier: MIT
if(TARGET dispkit_window AND TARGET Qt6::Test)
  dispkit_test(platform_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_gesture_test.cpp
    LIBS dispkit_window Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

  # One executable a program: each library brings its own WinMain.
  foreach(program zanrik tvpicture qe4470v3)
    if(TARGET ${program}_lib AND TARGET dispkit_board AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/window_${program}_test.cpp)
      dispkit_test(platform_window_${program}_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_${program}_test.cpp
        LIBS ${program}_lib dispkit_board dispkit_window Qt6::Test
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
      target_compile_definitions(platform_window_${program}_test PRIVATE
        DISPKIT_WINDOW_IMAGE_DIR="${CMAKE_BINARY_DIR}/window-images")
      if(TARGET ${program})
        add_dependencies(platform_window_${program}_test ${program})  # run as a process too
      endif()
    endif()
  endforeach()
endif()
