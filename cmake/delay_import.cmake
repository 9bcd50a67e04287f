# cmake -DNM= -DDLLTOOL= -DDLL=hid -DIMPORT_LIB=libhid.a -DOUT=libhid_delay.a -P delay_import.cmake
# A delay-load import library for DLL with every function that its usual
# import library (mingw-w64's) names, found by its __imp_ symbols, and
# OUT.undefined, the linker's options that keep every function's thunk.
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPORT_LIB} failed")
endif()
string(REGEX MATCHALL "I __imp__[A-Za-z0-9_@]+" imports "${symbols}")
list(REMOVE_DUPLICATES imports)
set(def "LIBRARY ${DLL}.dll\nEXPORTS\n")
# Each function's thunk named to the linker as well: a caller that goes
# through the __imp_ slot (setupapi.h declares its functions so) does not
# name the thunk, and the linker would leave the slot empty.
set(undefined "")
foreach(import ${imports})
  string(REPLACE "I __imp__" "" name "${import}")
  string(APPEND def "  ${name}\n")
  string(APPEND undefined "-u _${name}\n")
endforeach()
file(WRITE ${OUT}.undefined "${undefined}")
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUT}.def "${def}")
# From its own folder by a bare name: dlltool names the library's symbols
# after the path it is given, and the build's path must not be in them.
get_filename_component(name ${OUT} NAME)
# dlltool leaves the empty files that caught its assembler's output in the
# temporary folder: a folder of its own here, removed after it.
set(temp ${folder}/${name}.tmp)
file(REMOVE_RECURSE ${temp})
file(MAKE_DIRECTORY ${temp})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${temp} ${DLLTOOL} -k -d ${name}.def -D ${DLL}.dll -y ${name}
  WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${temp})
if(failed)
  message(FATAL_ERROR "${DLLTOOL} made no delay-load library of ${DLL}.dll")
endif()
