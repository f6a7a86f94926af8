# Runs the example caller EXAMPLE in a new folder under WORK, with a host root that has no drive
# table, so that the folder's Windows name is "Z:" and its host path (as Wine names it too: a
# Windows build runs through EMULATOR). Checks every answer.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/host-root ${WORK}/pool)
set(ENV{KORVEN_HOST_ROOT} ${WORK}/host-root)
string(REPLACE "/" "\\" folder "Z:${WORK}/pool")
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} ${folder} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example caller failed (${rc})")
endif()
string(REPLACE "\\" "\\\\" member "${folder}\\member0.kvn")  # as a JSON string holds it
foreach(answer
    "format: {\"membersCreated\":1}\n"
    "load: {\"drive\":\"K:\",\"name\":\"Korven\",\"requireEncrypted\":true,\"members\":[\"${member}\"]}\n"
    "format again: {\"error\":\"v4 format requires new image paths\"}\n")
  string(FIND "${out}" "${answer}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing answer: ${answer}")
  endif()
endforeach()
if(NOT out MATCHES "verify: {\"capacity\":[0-9]+,\"available\":[0-9]+,\"issues\":0,\"incompleteTail\":false}\n")
  message(FATAL_ERROR "missing answer: verify")
endif()
file(REMOVE_RECURSE ${WORK})
