# Warnings and sanitizers for our own targets only; third-party headers come in as system includes.
add_library(bl_build_flags INTERFACE)
target_compile_options(bl_build_flags INTERFACE -Wall -Wextra)

if(BL_SANITIZE_ADDRESS AND BL_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(BL_SANITIZE_ADDRESS)
  target_compile_options(bl_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(bl_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(BL_SANITIZE_THREAD)
  if(BL_FUZZ)
    message(FATAL_ERROR "The fuzz harnesses build with AddressSanitizer, not ThreadSanitizer")
  endif()
  target_compile_options(bl_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(bl_build_flags INTERFACE -fsanitize=thread)
endif()

# The fuzz build: our code instrumented for libFuzzer's coverage, ASan and UBSan, UB fatal so that the
# fuzzer keeps the input, and the standard library's own bounds checks on. Only the harnesses link
# libFuzzer itself (tests/fuzz).
if(BL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BL_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  target_compile_options(bl_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_definitions(bl_build_flags INTERFACE _GLIBCXX_ASSERTIONS)
  target_link_options(bl_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# bl_add_library(name SOURCES ... LIBS ...): the static library of one row of src/layers.txt. It
# links the libraries and Qt modules that row allows, plus the outside libraries in LIBS.
function(bl_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  bl_layer_links(${name} layer_links)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${layer_links} ${ARG_LIBS} PRIVATE bl_build_flags)
endfunction()
