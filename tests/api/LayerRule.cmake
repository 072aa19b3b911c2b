# Builds the fixture project (layers/) with app/Probe.cpp including INCLUDE and checks the
# outcome: EXPECT "pass" (the build succeeds) or "refuse" (the layer check stops it and
# names the include). Run with cmake -P; WORK is a scratch folder of the test's own.
file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK}/src)
file(WRITE ${WORK}/src/app/Probe.cpp "#include \"${INCLUDE}\"\nint Probe() { return 0; }\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -DZAM_CMAKE_DIR=${ZAM_CMAKE_DIR}
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "The fixture does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(refusal "app/Probe.cpp: includes ${INCLUDE}, outside the layers it may use")
if(EXPECT STREQUAL "pass")
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "The program library may include ${INCLUDE}, yet the build failed:\n${out}")
  endif()
elseif(EXPECT STREQUAL "refuse")
  if(built EQUAL 0)
    message(FATAL_ERROR "The program library included ${INCLUDE} and the build let it")
  endif()
  string(FIND "${out}" "${refusal}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The build failed, but not on the layer check of ${INCLUDE}:\n${out}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is pass or refuse")
endif()
file(REMOVE_RECURSE ${WORK})
