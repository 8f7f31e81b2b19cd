qc_add_test(test_capture_time SOURCES ${QC_TEST_DIR}/test_capture_time.cpp LIBS video_media opencv_imgcodecs)
