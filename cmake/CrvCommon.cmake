# Warnings are errors in our own code only.
function(crv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # A batch of sources is one file to GCC, so a file's own anonymous types look shared; and
  # GCC 12 warns falsely of overlapping copies in std::string ("literal" + a string).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(CRV_UNITY)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# The include path that holds one folder of ours and nothing else: a folder of links in the
# build tree, so that "folder/x.h" resolves while every other folder stays out of reach.
function(crv_folder_include_dir out folder)
  set(dir ${CMAKE_BINARY_DIR}/crv_include/${folder})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# crv_library(<name> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
# PRIVATE_LIBS are what the library is made with (OpenSSL, ICU, libcurl, SQLite): its users
# get them at link time only, never their headers or definitions.
# A library sees its own folder and the folders of the libraries it links (theirs in turn), not
# the whole source root: an include of a folder it does not build on fails to compile.
function(crv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  crv_folder_include_dir(dir ${folder})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  crv_warnings(${name})
endfunction()

# crv_gtest(<folder> <target> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [COST s] [SERIAL])
# Registers every test as "<folder>.<Suite>.<Case>".
# COST: about how many seconds one of its tests takes. A parallel CTest without times of its own
# yet (a fresh clone) starts the costliest first, so no long test is left to run alone at the end.
function(crv_gtest folder target)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT;COST" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Instrumented and unoptimised, a test takes several times as long: its limit stretches alike
  # (a test's own limit overrides CTest's --timeout).
  if(CRV_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 10")
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock Threads::Threads ${A_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    CRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CRV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CRV_TEST_CA_DIR="${CMAKE_BINARY_DIR}/testca")
  crv_warnings(${target})
  # A test's own code is not optimised: it is compiled far faster, and the libraries under test
  # keep their optimisation.
  target_compile_options(${target} PRIVATE -O0)
  if(CRV_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  add_dependencies(${target} crv_testca)
  # The environment is set by the test binary's own main (tests/support/test_main.cpp):
  # a list of variables does not survive gtest_discover_tests.
  string(REPLACE "\"" "" env "${A_ENV}")
  string(REPLACE ";" "|" env "${env}")
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_compile_definitions(${target} PRIVATE "CRV_TEST_ENV=\"${env}\"")
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_COST)
    list(APPEND props COST ${A_COST})
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${folder}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
