qc_add_test(test_download_tab GUI SOURCES ${QC_TEST_DIR}/test_download_tab.cpp TIMEOUT 120)
