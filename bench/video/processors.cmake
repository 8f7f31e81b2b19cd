add_executable(bench_processors ${QC_BENCH_DIR}/bench_processors.cpp)
target_compile_options(bench_processors PRIVATE ${QC_WARNINGS})
target_include_directories(bench_processors PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_processors PRIVATE video_processors benchmark::benchmark)
