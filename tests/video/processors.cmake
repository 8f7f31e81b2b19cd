qc_add_test(test_deflicker SOURCES ${QC_TEST_DIR}/test_deflicker.cpp LIBS video_processors)
qc_add_test(test_stabilizer SOURCES ${QC_TEST_DIR}/test_stabilizer.cpp LIBS video_processors)
