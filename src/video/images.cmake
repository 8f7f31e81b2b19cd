# Image loading (JPEG, PNG) and the Lanczos resize used by the synthesis job.
qc_add_core_library(video_images
  ${CMAKE_CURRENT_LIST_DIR}/image_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lanczos.cpp
)
target_link_libraries(video_images PUBLIC ${OpenCV_LIBS} PNG::PNG JPEG::JPEG)
