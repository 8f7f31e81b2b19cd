qc_add_test(test_capture_time SOURCES ${QC_TEST_DIR}/test_capture_time.cpp LIBS video_media opencv_imgcodecs)
qc_add_test(test_ffmpeg_locator SOURCES ${QC_TEST_DIR}/test_ffmpeg_locator.cpp LIBS video_media)
qc_add_test(test_frame_encoder SOURCES ${QC_TEST_DIR}/test_frame_encoder.cpp LIBS video_media LABELS ffmpeg)
qc_add_test(test_music SOURCES ${QC_TEST_DIR}/test_music.cpp LIBS video_media LABELS ffmpeg)
