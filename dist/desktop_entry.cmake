# The launcher. The program folder's korvo.desktop gets the installed folder's absolute paths
# (a launcher cannot name a program relative to itself), and a copy goes into the desktop's
# application menu: the system's for root, the user's own otherwise, or the folder named by
# KORVO_DESKTOP_ENTRY_DIR at install time. A staged install (DESTDIR) leaves the menu alone.
install(CODE [[
  set(korvo_dir "${CMAKE_INSTALL_PREFIX}")
  set(korvo_entry_file "$ENV{DESTDIR}${korvo_dir}/korvo.desktop")
  file(READ "${korvo_entry_file}" korvo_entry)
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=\"${korvo_dir}/korvo\"" korvo_entry "${korvo_entry}")
  string(REGEX REPLACE "\nIcon=[^\n]*" "\nIcon=${korvo_dir}/icons/korvo.svg" korvo_entry "${korvo_entry}")
  string(REGEX REPLACE "\nStartupWMClass=[^\n]*" "\nStartupWMClass=korvo\nPath=${korvo_dir}" korvo_entry "${korvo_entry}")
  file(WRITE "${korvo_entry_file}" "${korvo_entry}")

  set(korvo_menu_dir "$ENV{KORVO_DESKTOP_ENTRY_DIR}")
  if(NOT korvo_menu_dir AND NOT DEFINED ENV{DESTDIR})
    execute_process(COMMAND id -u OUTPUT_VARIABLE korvo_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(korvo_uid STREQUAL "0")
      set(korvo_menu_dir "/usr/local/share/applications")
    elseif(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
      set(korvo_menu_dir "$ENV{XDG_DATA_HOME}/applications")
    elseif(DEFINED ENV{HOME})
      set(korvo_menu_dir "$ENV{HOME}/.local/share/applications")
    endif()
  endif()
  if(korvo_menu_dir)
    message(STATUS "Installing: ${korvo_menu_dir}/korvo.desktop")
    file(MAKE_DIRECTORY "${korvo_menu_dir}")
    file(WRITE "${korvo_menu_dir}/korvo.desktop" "${korvo_entry}")
  endif()
]])
