# Unpacks the Windows ZIP of BUILD_DIR (making it first when it is missing or older than what it
# ships) and checks it as a front end would take it: its file list, a stripped DLL with its
# sixteen exports, version resource and symbols beside it, and a C caller linked against each of
# its import libraries and run under Wine.
#   cmake -D BUILD_DIR=... -D WORK=... -D SOURCE_DIR=... -D VERSION=... -D CONFIG=...
#         -D CPACK=... -D EMULATOR=... -D OBJDUMP=... -D WINDRES=... -D READOBJ=... -D PDBUTIL=...
#         -D SYMBOLIZER=... -D GDB=... -D CLANG=... -D LLD_LINK=... -D DLLTOOL=... -D GENERATOR=...
#         -P check_package.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for ${pattern} in:\n${text}")
  endif()
endfunction()

set(top korven-native-${VERSION}-win64)
set(zip ${BUILD_DIR}/${top}.zip)
set(inputs ${BUILD_DIR}/bridge/shipped/korven-gui-native.dll
           ${BUILD_DIR}/bridge/korven-gui-native.lib ${SOURCE_DIR}/bridge/korven_bridge.h
           ${SOURCE_DIR}/control/korven-partitions.ps1)
set(stale FALSE)
foreach(input ${inputs})
  if(NOT EXISTS ${zip} OR ${input} IS_NEWER_THAN ${zip})
    set(stale TRUE)
  endif()
endforeach()
if(stale)
  message("making ${zip}")
  execute_process(COMMAND ${CPACK} --config CPackConfig.cmake WORKING_DIRECTORY ${BUILD_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})
set(prefix ${WORK}/unpacked/${top})

# The file list, exactly.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT files)
set(expected
    bin/korven-gui-native.dll
    bin/korven-gui-native.dll.debug
    bin/korven-gui-native.pdb
    bin/korven-partitions.ps1
    include/korven_bridge.h
    lib/cmake/KorvenNative/KorvenNativeConfig-${CONFIG}.cmake
    lib/cmake/KorvenNative/KorvenNativeConfig.cmake
    lib/cmake/KorvenNative/KorvenNativeConfigVersion.cmake
    lib/korven-gui-native.def
    lib/korven-gui-native.lib
    lib/libkorven-gui-native.dll.a
    share/doc/KorvenNative/licenses/gcc-runtime-libraries.txt
    share/doc/KorvenNative/licenses/mingw-w64-runtime-and-winpthreads.txt)
list(TRANSFORM expected PREPEND ${top}/)
list(SORT expected)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n  " files "${files}")
  message(FATAL_ERROR "the ZIP holds:\n  ${files}")
endif()
file(READ ${prefix}/share/doc/KorvenNative/licenses/gcc-runtime-libraries.txt text)
expect("${text}" "GCC RUNTIME LIBRARY EXCEPTION" "licence of the GCC runtime")
file(READ ${prefix}/share/doc/KorvenNative/licenses/mingw-w64-runtime-and-winpthreads.txt text)
expect("${text}" "winpthreads" "licence of winpthreads")

# The DLL: stripped, naming its DWARF file, still exporting the sixteen functions.
set(dll ${prefix}/bin/korven-gui-native.dll)
run(${OBJDUMP} -t ${dll})
expect("${out}" "SYMBOL TABLE:\nno symbols" "symbol table")
run(${OBJDUMP} -h ${dll})
if(out MATCHES "\\.debug_")
  message(FATAL_ERROR "the DLL keeps debug sections:\n${out}")
endif()
expect("${out}" "\\.gnu_debuglink" "debug link section")
file(STRINGS ${dll} link REGEX "^korven-gui-native\\.dll\\.debug$")
if(NOT link)
  message(FATAL_ERROR "the debug link does not name korven-gui-native.dll.debug")
endif()
run(${CMAKE_COMMAND} -DMODULE=${dll} -DOBJDUMP=${OBJDUMP}
    -DEXPECTED=${SOURCE_DIR}/bridge/exports.map -P ${SOURCE_DIR}/tests/bridge/check_exports.cmake)

# The version resource.
string(REPLACE "." ", " numbers "${VERSION}")
run(${WINDRES} -i ${dll} -O rc)
foreach(line "FILEVERSION ${numbers}, 0" "PRODUCTVERSION ${numbers}, 0"
        "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
        "VALUE \"ProductName\", \"Korven Manager\"" "VALUE \"FileDescription\", \"Korven Manager")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "version resource lacks ${line}:\n${out}")
  endif()
endforeach()

# The PDB is the one the DLL names (same signature and age), and names functions the DLL does
# not export: a debugger names a crash dump's frames inside the module from it.
run(${READOBJ} --coff-debug-directory ${dll})
expect("${out}" "PDBFileName: [^\n]*korven-gui-native\\.pdb" "PDB named in the DLL")
string(REGEX MATCH "PDBGUID: \\(([0-9A-F ]+)\\)" _ "${out}")
string(REPLACE " " "" dll_guid "${CMAKE_MATCH_1}")
string(REGEX MATCH "PDBAge: ([0-9]+)" _ "${out}")
set(dll_age ${CMAKE_MATCH_1})
run(${PDBUTIL} dump -summary ${prefix}/bin/korven-gui-native.pdb)
string(REGEX MATCH "GUID: {([0-9A-F-]+)}" _ "${out}")
string(REPLACE "-" "" pdb_guid "${CMAKE_MATCH_1}")
string(REGEX MATCH "Age: ([0-9]+)" _ "${out}")
set(pdb_age ${CMAKE_MATCH_1})
# The DLL's record keeps the GUID's first three fields little-endian.
foreach(range "0;8;6" "8;4;4" "12;4;2" "16;16;16")
  list(GET range 0 from)
  list(GET range 1 length)
  string(SUBSTRING "${pdb_guid}" ${from} ${length} field)
  if(from LESS 16)
    string(REGEX MATCHALL ".." bytes "${field}")
    list(REVERSE bytes)
    string(JOIN "" field ${bytes})
  endif()
  string(APPEND pdb_in_dll_order "${field}")
endforeach()
if(NOT pdb_in_dll_order STREQUAL dll_guid OR NOT pdb_age STREQUAL dll_age)
  message(FATAL_ERROR "the PDB (${pdb_guid}, age ${pdb_age}) is not the DLL's "
                      "(${dll_guid}, age ${dll_age})")
endif()
# A symbolizer given the stripped DLL and the PDB alone names a function the DLL does not export
# from an address inside it, as a debugger names a crash dump's frame.
run(${PDBUTIL} dump -publics ${prefix}/bin/korven-gui-native.pdb)
expect("${out}" "S_PUB32[^\n]*`korven_bridge_verify_config`" "exported function in the PDB")
string(REGEX MATCH "`_ZN6korven11verify_pool[^`]*`\n *flags = function, addr = 0001:([0-9]+)"
       _ "${out}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "korven::verify_pool is not among the PDB's publics")
endif()
set(offset ${CMAKE_MATCH_1})
run(${OBJDUMP} -h ${dll})
string(REGEX MATCH "\\.text +[0-9a-f]+ +([0-9a-f]+)" _ "${out}")
math(EXPR address "0x${CMAKE_MATCH_1} + ${offset} + 16" OUTPUT_FORMAT HEXADECIMAL)
file(MAKE_DIRECTORY ${WORK}/pdb)
file(COPY ${dll} ${prefix}/bin/korven-gui-native.pdb DESTINATION ${WORK}/pdb)
execute_process(COMMAND ${SYMBOLIZER} --obj=korven-gui-native.dll ${address}
                WORKING_DIRECTORY ${WORK}/pdb OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("${out}" "^korven::verify_pool\\(" "function named from the PDB")

# gdb, following the DLL's debug link to the DWARF file beside it, gives an export's source line.
run(${GDB} -batch -ex "info line korven_bridge_free" ${dll})
expect("${out}" "Line [1-9][0-9]* of \"[^\"]*bridge/[a-z_]+\\.cc\"" "source line from the DWARF file")

# A C caller built with the GNU toolchain from the package alone (find_package with a version),
# run under Wine beside the DLL.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK}/gnu -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64.cmake
    -DKorvenNative_DIR=${prefix}/lib/cmake/KorvenNative)
run(${CMAKE_COMMAND} --build ${WORK}/gnu)
file(COPY ${dll} DESTINATION ${WORK}/gnu)
set(EXAMPLE ${WORK}/gnu/format_verify.exe)
set(WORK_BEFORE ${WORK})
set(WORK ${WORK_BEFORE}/gnu-run)
include(${SOURCE_DIR}/tests/examples/run_example.cmake)
set(WORK ${WORK_BEFORE})

# A C caller compiled and linked as Microsoft's tools would, against the package's .lib: no
# C runtime or SDK here, so it calls only the module and three kernel32 functions.
set(msvc ${SOURCE_DIR}/tests/package/msvc)
file(MAKE_DIRECTORY ${WORK}/msvc)
run(${CLANG} --target=x86_64-pc-windows-msvc -std=c11 -ffreestanding -fno-stack-protector -Wall
    -Werror -c ${msvc}/caller.c -I${prefix}/include -I${msvc} -o ${WORK}/msvc/caller.obj)
run(${DLLTOOL} -m i386:x86-64 -d ${msvc}/kernel32.def -l ${WORK}/msvc/kernel32.lib)
run(${LLD_LINK} /nologo /nodefaultlib /entry:caller_main /subsystem:console
    /out:${WORK}/msvc/caller.exe ${WORK}/msvc/caller.obj ${prefix}/lib/korven-gui-native.lib
    ${WORK}/msvc/kernel32.lib)
file(COPY ${dll} DESTINATION ${WORK}/msvc)
run(${EMULATOR} ${WORK}/msvc/caller.exe)
expect("${out}" "^{\"error\":\"cannot open Korven mount config\"}$" "the MSVC-linked caller's answer")
file(REMOVE_RECURSE ${WORK})
