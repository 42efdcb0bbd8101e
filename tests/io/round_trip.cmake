# Runs the three roles of kestrel-round-trip one after another, each in a
# process of its own: client, server, decrypt.
#   cmake -DHELPER=path/to/kestrel-round-trip -DWORK_DIR=folder -P round_trip.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/secret" "${WORK_DIR}/public")
foreach(role client server decrypt)
  execute_process(COMMAND "${HELPER}" ${role} "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "round trip: the ${role} failed (${status})")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
