target_sources(gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_tab_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_tab_slider.cpp)
