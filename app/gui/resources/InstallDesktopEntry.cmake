# Install step: writes the desktop entry of the application folder being installed, whose path is
# known only now (cmake --install --prefix), and installs it into share/applications of that folder.
# Expects VANTREL_DESKTOP_ENTRY_DIR, a folder of the build to write it in first.
get_filename_component(dir "${CMAKE_INSTALL_PREFIX}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

# Exec holds the program as one quoted argument: inside the quotes ", `, $ and \ take a backslash,
# then every backslash is doubled once more for the string value, and % is written %%.
set(exec "${dir}/vantrel")
foreach(c "\\" "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(VANTREL_EXEC "\"${exec}\"")
# The icon by its path, so that an entry linked into a menu folder elsewhere still finds it.
string(REPLACE "\\" "\\\\" VANTREL_ICON "${dir}/share/icons/hicolor/256x256/apps/vantrel.png")

# One file per prefix, so that installations into several prefixes at once keep their own.
string(MD5 key "${dir}")
set(entry "${VANTREL_DESKTOP_ENTRY_DIR}/${key}/vantrel.desktop")
configure_file("${CMAKE_CURRENT_LIST_DIR}/vantrel.desktop.in" "${entry}" @ONLY)
file(INSTALL DESTINATION "${dir}/share/applications" TYPE FILE FILES "${entry}")
file(REMOVE_RECURSE "${VANTREL_DESKTOP_ENTRY_DIR}/${key}")
