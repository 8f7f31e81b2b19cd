# Tests of the download engine (core_download).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

qc_add_test(test_download_naming
  SOURCES ${QC_TEST_DIR}/test_file_name.cpp ${QC_TEST_DIR}/test_url_list.cpp
  LIBS core_download
  LABELS download)
qc_add_test(test_download_engine
  SOURCES ${QC_TEST_DIR}/test_download_engine.cpp ${QC_TEST_DIR}/test_http_fetcher.cpp
  LIBS core_download PkgConfig::HTTPLIB
  TIMEOUT 120
  LABELS download)
qc_add_test(test_download_concurrency
  SOURCES ${QC_TEST_DIR}/test_download_concurrency.cpp
  LIBS core_download PkgConfig::HTTPLIB
  TIMEOUT 300
  LABELS download tsan)
if(QC_SANITIZE STREQUAL "thread")
  set_property(TEST test_download_engine test_download_concurrency APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${QC_TEST_DIR}/tsan.supp")
endif()
