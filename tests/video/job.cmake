qc_add_test(test_image_scan SOURCES ${QC_TEST_DIR}/test_image_scan.cpp LIBS video_job)
qc_add_test(test_synthesis_job SOURCES ${QC_TEST_DIR}/test_synthesis_job.cpp
            LIBS video_job PkgConfig::EXIV2 opencv_imgcodecs LABELS ffmpeg TIMEOUT 300)
