# The headless driver that run_download_bench.sh times against curl and aria2c.
add_executable(bench_download_driver ${QC_BENCH_DIR}/bench_download_driver.cpp)
target_compile_options(bench_download_driver PRIVATE ${QC_WARNINGS})
target_link_libraries(bench_download_driver PRIVATE core_download)
