# The forms bundled in Tarvolen.uir, loaded as the toolkit loads them.
tv_gtest(test_forms SOURCES forms/test_forms.cpp
         LIBS Qt6::Widgets Qt6::UiTools QCustomPlotQt6::QCustomPlotQt6)
add_dependencies(test_forms tarvolen_uir tarvolen_uir_without_info)
