# Widget tests of the download tab, with real runs against a loopback server.
if(NOT TARGET PkgConfig::HTTPLIB)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
qc_add_test(test_download_tab GUI
  SOURCES ${QC_TEST_DIR}/test_download_tab.cpp
  LIBS PkgConfig::HTTPLIB
  TIMEOUT 120
  LABELS download)
