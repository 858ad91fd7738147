# The toolkit layer and the activity log, against a small bundle of fixture forms.
set(TOOLKIT_FORMS ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/forms)
set(TOOLKIT_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/toolkit_fixture.uir)
file(GLOB TOOLKIT_FORM_FILES CONFIGURE_DEPENDS ${TOOLKIT_FORMS}/*.ui)
add_custom_command(OUTPUT ${TOOLKIT_BUNDLE}
  COMMAND Qt6::rcc --binary -o ${TOOLKIT_BUNDLE} ${TOOLKIT_FORMS}/fixture.qrc
  DEPENDS ${TOOLKIT_FORMS}/fixture.qrc ${TOOLKIT_FORM_FILES}
  COMMENT "Bundling the toolkit fixture forms")
add_custom_target(toolkit_fixture_uir DEPENDS ${TOOLKIT_BUNDLE})

tv_gtest(toolkit_test
  SOURCES
    toolkit/fixture.cpp
    toolkit/resource_test.cpp
    toolkit/panels_test.cpp
    toolkit/controls_test.cpp
    toolkit/event_loop_test.cpp
    toolkit/timer_test.cpp
    toolkit/graph_test.cpp
    toolkit/log_test.cpp
    toolkit/utilities_test.cpp
  LIBS tv_toolkit Qt6::Test)
add_dependencies(toolkit_test toolkit_fixture_uir)
target_compile_definitions(toolkit_test PRIVATE FIXTURE_BUNDLE="${TOOLKIT_BUNDLE}")
