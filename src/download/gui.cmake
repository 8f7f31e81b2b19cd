target_sources(gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/download_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_tab_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_tab_widgets.cpp
)
