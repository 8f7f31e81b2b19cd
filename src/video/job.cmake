# The synthesis job: folder scan, reading ahead, and the job itself.
qc_add_core_library(video_job
  ${CMAKE_CURRENT_LIST_DIR}/image_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_prefetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/synthesis_job.cpp
)
target_link_libraries(video_job PUBLIC video_processors video_media video_images)
