qc_add_test(test_video_tab GUI SOURCES ${QC_TEST_DIR}/test_video_tab.cpp LIBS ${OpenCV_LIBS} TIMEOUT 180)
