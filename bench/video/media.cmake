add_executable(bench_media ${QC_BENCH_DIR}/bench_media.cpp)
target_compile_options(bench_media PRIVATE ${QC_WARNINGS})
target_link_libraries(bench_media PRIVATE video_media opencv_imgcodecs)
