# End-to-end time-lapse benchmark: bench/timelapse/run.sh drives these three.
add_executable(bench_timelapse_frames ${QC_BENCH_DIR}/make_frames.cpp)
target_compile_options(bench_timelapse_frames PRIVATE ${QC_WARNINGS})
target_include_directories(bench_timelapse_frames SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(bench_timelapse_frames PRIVATE opencv_core opencv_imgproc opencv_imgcodecs)

add_executable(bench_timelapse_driver ${QC_BENCH_DIR}/run_job.cpp)
target_compile_options(bench_timelapse_driver PRIVATE ${QC_WARNINGS})
target_link_libraries(bench_timelapse_driver PRIVATE video_job)

add_executable(bench_timelapse_measure ${QC_BENCH_DIR}/measure.cpp)
target_compile_options(bench_timelapse_measure PRIVATE ${QC_WARNINGS})
target_include_directories(bench_timelapse_measure SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(bench_timelapse_measure PRIVATE opencv_core opencv_imgproc)
