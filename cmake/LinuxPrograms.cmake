# dt_linux_program(NAME COMPONENT component [HELP] [DESKTOP [ICONS_DRAWN_BY program]])
#
# A program of the installation and of the Debian packages, in COMPONENT's package, with:
# - its manual page, section 1, written for scdoc in docs/man/NAME.1.scd and installed as
#   share/man/man1/NAME.1.gz. HELP: the program answers --help, and the test manual_pages
#   (tests/install/manual_pages.sh) fails when an option of that help, or of a subcommand's, is
#   missing from the page;
# - DESKTOP, for a program a person starts from the desktop's menu: its desktop entry
#   cmake/install/applications/NAME.desktop (Icon=NAME) in share/applications, and its icons
#   in share/icons/hicolor: the files cmake/install/icons/hicolor/SIZExSIZE/apps/NAME.png (drawn
#   by make_png_icons.py beside them), or, with ICONS_DRAWN_BY, the pictures that the build's
#   program of that name draws in the sizes DT_ICON_SIZES ("program FOLDER SIZE..." writes
#   FOLDER/hicolor/SIZExSIZE/apps/NAME.png), so that a Qt program's menu icon comes from the
#   code that draws its window's icon.
#
# dt_write_program_list(FILE) then writes the programs for the test, one a line:
# NAME, the program's path, its built manual page and "help" or "-", separated by tabs.
# Included by cmake/Install.cmake.

find_program(DT_SCDOC scdoc)
if(NOT DT_SCDOC)
  message(FATAL_ERROR "scdoc not found: the manual pages are made with it (Debian package scdoc; ./run deps installs it)")
endif()

# The pages carry the date of the release in the changelog, not the day they were built, so
# that a build makes the same packages every time.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/install/changelog.in _dt_release REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" _dt_release "${_dt_release}")
execute_process(COMMAND date -u -d "${_dt_release}" +%s OUTPUT_VARIABLE DT_MANUAL_DATE_EPOCH
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(DT_INSTALL_DATA ${CMAKE_CURRENT_LIST_DIR}/install)
# The sizes of the menu icons, as make_png_icons.py draws them: 48x48 is the theme's fallback.
set(DT_ICON_SIZES 16 22 24 32 48 64 128 256)

function(dt_linux_program name)
  cmake_parse_arguments(P "HELP;DESKTOP" "COMPONENT;ICONS_DRAWN_BY" "" ${ARGN})
  if(NOT TARGET ${name})
    message(FATAL_ERROR "dt_linux_program: no target ${name}")
  endif()
  if(NOT P_COMPONENT)
    message(FATAL_ERROR "dt_linux_program(${name}) needs a COMPONENT")
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})

  # The manual page: scdoc's roff, then compressed as Debian wants it (gzip -9, no name or time).
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${name}.1.scd)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "dt_linux_program(${name}): no manual page ${source}")
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DT_MANUAL_DATE_EPOCH}
            sh -c "\"$1\" <\"$2\" >\"$3\" && gzip -9nc \"$3\" >\"$3.gz\"" sh ${DT_SCDOC} ${source} ${page}
    DEPENDS ${source}
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  add_custom_target(${name}_manual_page ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${P_COMPONENT})

  if(P_DESKTOP)
    set(entry ${DT_INSTALL_DATA}/applications/${name}.desktop)
    if(NOT EXISTS ${entry})
      message(FATAL_ERROR "dt_linux_program(${name}) DESKTOP: needs its desktop entry ${entry}")
    endif()
    install(FILES ${entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${P_COMPONENT})
    if(P_ICONS_DRAWN_BY)
      _dt_drawn_icons(${name} ${P_ICONS_DRAWN_BY} icons_folder icons)
    else()
      set(icons_folder ${DT_INSTALL_DATA}/icons)
      file(GLOB icons RELATIVE ${icons_folder} ${icons_folder}/hicolor/*/apps/${name}.png)
      if(NOT icons)
        message(FATAL_ERROR "dt_linux_program(${name}) DESKTOP: needs its icons "
                            "${icons_folder}/hicolor/SIZExSIZE/apps/${name}.png, or ICONS_DRAWN_BY")
      endif()
    endif()
    foreach(icon IN LISTS icons)
      get_filename_component(folder ${icon} DIRECTORY)
      install(FILES ${icons_folder}/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/${folder}
        COMPONENT ${P_COMPONENT})
    endforeach()
  elseif(P_ICONS_DRAWN_BY)
    message(FATAL_ERROR "dt_linux_program(${name}): ICONS_DRAWN_BY goes with DESKTOP")
  endif()

  if(P_HELP)
    set(help help)
  else()
    set(help -)
  endif()
  set_property(GLOBAL APPEND PROPERTY DT_LINUX_PROGRAM_LINES "${name}\t$<TARGET_FILE:${name}>\t${page}\t${help}\n")
endfunction()

# _dt_drawn_icons(NAME PROGRAM FOLDER_VAR ICONS_VAR): the build runs PROGRAM to draw NAME's icons
# into FOLDER (build/icons/NAME); ICONS are their paths under it (hicolor/SIZExSIZE/apps/NAME.png).
# Sanitizer builds run the program too: a leak report from a toolkit it only starts must not fail
# the build.
function(_dt_drawn_icons name program folder_var icons_var)
  if(NOT TARGET ${program})
    message(FATAL_ERROR "dt_linux_program(${name}) ICONS_DRAWN_BY: no target ${program}")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/icons/${name})
  set(icons)
  set(outputs)
  foreach(size IN LISTS DT_ICON_SIZES)
    list(APPEND icons hicolor/${size}x${size}/apps/${name}.png)
    list(APPEND outputs ${folder}/hicolor/${size}x${size}/apps/${name}.png)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:${program}> ${folder} ${DT_ICON_SIZES}
    DEPENDS ${program}
    COMMENT "Menu icons of ${name}"
    VERBATIM)
  add_custom_target(${name}_icons ALL DEPENDS ${outputs})
  set(${folder_var} ${folder} PARENT_SCOPE)
  set(${icons_var} ${icons} PARENT_SCOPE)
endfunction()

function(dt_write_program_list file)
  get_property(lines GLOBAL PROPERTY DT_LINUX_PROGRAM_LINES)
  string(JOIN "" content ${lines})
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()
