# Settings every Korvo target shares.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOMOC ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

option(KORVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(korvo_options INTERFACE)
target_compile_options(korvo_options INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast)
target_compile_definitions(korvo_options INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                                                   QT_NO_URL_CAST_FROM_STRING)
if(KORVO_SANITIZE)
  target_compile_options(korvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(korvo_options INTERFACE -fsanitize=address,undefined)
endif()
