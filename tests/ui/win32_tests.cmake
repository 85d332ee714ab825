# The window toolkit's Win32 backend under Wine: its unit tests, and the program itself checked
# from the X display. Needs the UI in the build (STUB_BUILD_UI).
if(NOT TARGET app)
  return()
endif()

set(STUB_TEST_LOCK desktop)
stub_add_test(ui_win32_test SOURCES ui_win32_test.cpp LIBS ui)
# The main window through Active Accessibility, read with oleacc as a screen reader reads it.
stub_add_test(accessible_win32_test SOURCES accessible_win32_test.cpp LIBS ui oleacc)
stub_add_test(images_test SOURCES images_test.cpp LIBS ui)

# The program as shipped, with endpoints and help page on a loopback port nothing listens on.
stub_add_settings(stub_settings_win_loopback
  "http://127.0.0.1:9/client.php;http://127.0.0.1:9/client.php;http://127.0.0.1:9/client.php"
  STUB_HELP_URL "http://127.0.0.1:9/faq/115.html/" STUB_CA_BUNDLE "")
stub_program(download-stub-loopback stub_settings_win_loopback ${CMAKE_SOURCE_DIR}/src/app/main.cpp)

# The screenshot test runs on the build machine: Debian's Python with Pillow, ImageMagick's
# import and xdotool, around the program under Wine in a prefix of this build's own.
find_program(STUB_HOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(STUB_HOST_PYTHON)
  add_test(NAME ui_program_under_wine
    COMMAND ${STUB_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/ui_program_test.py
            ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:download-stub-loopback>
            ${CMAKE_BINARY_DIR}/wine-ui ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  set_tests_properties(ui_program_under_wine PROPERTIES RESOURCE_LOCK desktop TIMEOUT 600)
endif()
