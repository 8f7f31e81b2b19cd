add_executable(bench_images ${QC_BENCH_DIR}/bench_images.cpp)
target_compile_options(bench_images PRIVATE ${QC_WARNINGS})
target_include_directories(bench_images PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_images PRIVATE video_images benchmark::benchmark)
