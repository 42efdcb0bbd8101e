# The installed package as a user sees it (run by CTest as "consumer"):
# installs the build into a prefix inside the build tree, builds one C example
# with `pkg-config --cflags --libs kestrel` and one C++ example with
# find_package(Kestrel) in a project of its own, and runs both. Nothing is
# downloaded, nothing is written outside WORK_DIR.
#
# Variables: BUILD_DIR CONFIG WORK_DIR LIBDIR SOURCE_DIR PKG_CONFIG C_COMPILER
# CXX_COMPILER GENERATOR C_EXAMPLE CXX_EXAMPLE.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "consumer: failed (${rc}): ${line}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(CONFIG)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
else()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
foreach(f include/kestrel.h include/kestrel.hpp ${LIBDIR}/pkgconfig/kestrel.pc
    ${LIBDIR}/cmake/Kestrel/KestrelConfig.cmake ${LIBDIR}/cmake/Kestrel/KestrelConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "consumer: ${f} was not installed")
  endif()
endforeach()
# A shared libkestrel is found at run time through the prefix.
set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")

# C, with pkg-config looking at the installed package only.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kestrel
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer: pkg-config --cflags --libs kestrel failed")
endif()
message(STATUS "consumer: pkg-config --cflags --libs kestrel: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(c_name ${C_EXAMPLE} NAME_WE)
run(${C_COMPILER} -std=c11 -o ${WORK_DIR}/${c_name} ${C_EXAMPLE} ${flags})
run(${WORK_DIR}/${c_name})

# C++, with find_package in a separate project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DEXAMPLE_SOURCE=${CXX_EXAMPLE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer_example)
message(STATUS "consumer: both examples built against ${prefix} and ran")
