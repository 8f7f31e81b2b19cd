target_sources(gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_tab.cpp)
