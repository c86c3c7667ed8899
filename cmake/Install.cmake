# `cmake --install <build> --prefix DIR` makes DIR the application folder, laid out as the build
# assembles build/Vantrel/: the program beside libqdx.so and its two modules (found through RPATH
# $ORIGIN, so the folder may live anywhere), Plugins/ with the report plug-ins and the page templates,
# ScriptDef/, an empty Reports/, the data files and the sample profile. The desktop entry and the icon
# go to DIR/share (app/gui/resources), so that everything installed stays inside DIR.
install(TARGETS vantrel RUNTIME DESTINATION .)
install(TARGETS qdx vantrel_chart LIBRARY DESTINATION .)
if(VANTREL_BUILD_GUI)
  install(TARGETS qdx_gui vantrel_gui LIBRARY DESTINATION .)
endif()
get_property(installed_plugins GLOBAL PROPERTY VANTREL_PLUGINS)
install(TARGETS ${installed_plugins} LIBRARY DESTINATION Plugins)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION . PATTERN CMakeLists.txt EXCLUDE)
install(FILES ${VANTREL_APP_DIR}/ip2cntry.dat ${VANTREL_APP_DIR}/Sample.kpv DESTINATION .)
# The program writes its report pages here.
install(DIRECTORY DESTINATION Reports)
