qc_add_test(test_shell GUI SOURCES ${QC_TEST_DIR}/test_shell.cpp)
qc_add_test(test_components SOURCES ${QC_TEST_DIR}/test_components.cpp LIBS gui)
add_test(NAME smoke_window COMMAND ${QC_TEST_DIR}/smoke_window.sh $<TARGET_FILE:quorvel-cam>)
set_tests_properties(smoke_window PROPERTIES TIMEOUT 120)
