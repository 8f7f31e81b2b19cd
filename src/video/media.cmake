# Capture-time filter, FFmpeg locator, frame encoder and music merge.
qc_add_core_library(video_media
  ${CMAKE_CURRENT_LIST_DIR}/capture_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_locator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music.cpp)
target_link_libraries(video_media PUBLIC PkgConfig::EXIV2 opencv_core)
