# A loader's read entry under fuzz (fuzz/<entry>.cpp defines LLVMFuzzerTestOneInput over it):
#   add_loader_fuzzer(NAME SOURCES <files...> LIBRARIES <libs...> [DEFINITIONS <defs...>]
#                     CORPORA <decoder names...>)
# builds NAME_replay, which every build runs over the decoders' seed corpora (made by the
# fuzz/ folder's <decoder>_corpus tests) as a regression test, and with BUILD_FUZZERS the
# libFuzzer binary NAME.
function(add_loader_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;DEFINITIONS;CORPORA")
  add_executable(${name}_replay ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  if(BUILD_FUZZERS)
    add_executable(${name} ${arg_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  foreach(executable ${name}_replay ${name})
    if(TARGET ${executable})
      target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(${executable} PRIVATE ${arg_DEFINITIONS})
      target_link_libraries(${executable} PRIVATE ${arg_LIBRARIES})
    endif()
  endforeach()
  set(corpora)
  set(fixtures)
  foreach(corpus ${arg_CORPORA})
    list(APPEND corpora ${PROJECT_BINARY_DIR}/fuzz/corpus/${corpus})
    list(APPEND fixtures ${corpus}_corpus)
  endforeach()
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpora})
  set_tests_properties(${name}_replay PROPERTIES FIXTURES_REQUIRED "${fixtures}")
endfunction()
