# Run at build time: lays out the run-time folders beside the executable.
#   -DSRC=<source dir> -DAPP_DIR=<folder of the executable>
# assets/ is copied (not linked, so the fonts added below never land in the source tree);
# resources/ sits beside the program folder, where the widget theme finds its icons.
if(IS_SYMLINK "${APP_DIR}/assets")
  file(REMOVE "${APP_DIR}/assets")
endif()
file(COPY "${SRC}/assets/" DESTINATION "${APP_DIR}/assets")

# The UI fonts come from Debian's font packages under the names the QML registry loads.
set(fonts_dir "${APP_DIR}/assets/qml/fonts")
foreach(pair
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf|Inter/InterVariable.ttf"
    "/usr/share/fonts/opentype/inter/Inter-Italic.otf|Inter/InterVariable-Italic.ttf"
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf|JetBrainsMono/JetBrainsMonoVariable.ttf"
    # Both are under the SIL Open Font License, whose text travels with the font files.
    "/usr/share/doc/fonts-inter/copyright|Inter/LICENSE.txt"
    "/usr/share/doc/fonts-jetbrains-mono/copyright|JetBrainsMono/LICENSE.txt")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS "${from}")
    get_filename_component(to_dir "${fonts_dir}/${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${to_dir}")
    file(COPY_FILE "${from}" "${fonts_dir}/${to}" ONLY_IF_DIFFERENT)
  endif()
endforeach()

get_filename_component(parent_dir "${APP_DIR}" DIRECTORY)
if(NOT EXISTS "${parent_dir}/resources")
  file(CREATE_LINK "${SRC}/resources" "${parent_dir}/resources" SYMBOLIC)
endif()
