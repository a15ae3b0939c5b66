# The curses library for the interactive view's terminal (src/tui/terminal):
# ncursesw through pkg-config, with a keg-only Homebrew ncurses first where
# one is installed (its .pc files are not on pkg-config's path), else the
# system's curses, which macOS ships without a .pc file. Gives the target
# zqv_curses, which defines ZQV_HAVE_TIPARM where the library has tiparm
# (ncurses 5.9 and later; macOS 13 and older ship 5.7).
if(APPLE)
  foreach(prefix /opt/homebrew/opt/ncurses /usr/local/opt/ncurses)
    if(EXISTS "${prefix}/lib/pkgconfig/ncursesw.pc")
      set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
      break()
    endif()
  endforeach()
endif()

add_library(zqv_curses INTERFACE)
pkg_check_modules(NCURSESW IMPORTED_TARGET ncursesw)
if(NCURSESW_FOUND)
  target_link_libraries(zqv_curses INTERFACE PkgConfig::NCURSESW)
  set(CMAKE_REQUIRED_INCLUDES ${NCURSESW_INCLUDE_DIRS})
  set(CMAKE_REQUIRED_DEFINITIONS ${NCURSESW_CFLAGS_OTHER})
  set(CMAKE_REQUIRED_LIBRARIES ${NCURSESW_LINK_LIBRARIES})
else()
  set(CURSES_NEED_NCURSES TRUE)
  find_package(Curses REQUIRED)
  target_include_directories(zqv_curses INTERFACE ${CURSES_INCLUDE_DIRS})
  target_link_libraries(zqv_curses INTERFACE ${CURSES_LIBRARIES})
  set(CMAKE_REQUIRED_INCLUDES ${CURSES_INCLUDE_DIRS})
  set(CMAKE_REQUIRED_LIBRARIES ${CURSES_LIBRARIES})
endif()

include(CheckCXXSymbolExists)
check_cxx_symbol_exists(tiparm "curses.h;term.h" ZQV_HAVE_TIPARM)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_LIBRARIES)
if(ZQV_HAVE_TIPARM)
  target_compile_definitions(zqv_curses INTERFACE ZQV_HAVE_TIPARM=1)
endif()
