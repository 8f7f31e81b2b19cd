target_sources(gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/download_tab.cpp)
