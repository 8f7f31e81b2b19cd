qc_add_test(test_image_loader SOURCES ${QC_TEST_DIR}/test_image_loader.cpp
            LIBS video_images PkgConfig::EXIV2 PNG::PNG JPEG::JPEG)
qc_add_test(test_lanczos SOURCES ${QC_TEST_DIR}/test_lanczos.cpp LIBS video_images)
