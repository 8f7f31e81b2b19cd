qc_add_core_library(video_processors
  ${CMAKE_CURRENT_LIST_DIR}/deflicker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stabilizer.cpp
)
target_link_libraries(video_processors PUBLIC ${OpenCV_LIBS})
