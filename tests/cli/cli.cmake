# The command-line program, run as a real process against a loopback server
# and the real FFmpeg.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
qc_add_test(test_cli SOURCES ${QC_TEST_DIR}/test_cli.cpp ${QC_TEST_DIR}/test_cli_timelapse.cpp
            LIBS PkgConfig::HTTPLIB ${OpenCV_LIBS} TIMEOUT 300)
if(TARGET test_cli)
  target_compile_definitions(test_cli PRIVATE QC_CLI_PATH="$<TARGET_FILE:quorvel-cli>")
  add_dependencies(test_cli quorvel-cli)
endif()
