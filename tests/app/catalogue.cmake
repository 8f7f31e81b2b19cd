qc_add_test(test_catalogue SOURCES ${QC_TEST_DIR}/test_catalogue.cpp)
