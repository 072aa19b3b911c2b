# Lists what one public header pulls in (the compiler's dependency output) and fails when
# that reaches into the table engine or the storage beneath its foundation (engine/
# storage/base): only the interfaces the engine calls the program through, and the
# index definitions of the platform's dataset framework, may be among them.
execute_process(COMMAND ${CXX} -std=c++20 -I${ROOT} -MM -x c++ ${ROOT}/${HEADER}
                RESULT_VARIABLE failed OUTPUT_VARIABLE deps ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "${HEADER} does not compile on its own:\n${err}")
endif()
string(REGEX MATCHALL "(engine|platform)/[A-Za-z0-9_/]+\\.h" headers "${deps}")
list(REMOVE_DUPLICATES headers)
list(LENGTH headers count)
set(allowed engine/table/manager/AttachedDataset.h engine/table/manager/EngineCallbacks.h
            engine/table/index/TableDefinitions.h)
set(beneath "")
foreach(h IN LISTS headers)
  if(h MATCHES "^engine/(table/|storage/)" AND NOT h MATCHES "^engine/storage/base/")
    list(FIND allowed ${h} at)
    if(at EQUAL -1)
      list(APPEND beneath ${h})
    endif()
  endif()
endforeach()
message(STATUS "${HEADER}: ${count} project headers")
if(beneath)
  string(REPLACE ";" "\n  " beneath "${beneath}")
  message(FATAL_ERROR "${HEADER} pulls in the engine beneath its face:\n  ${beneath}")
endif()
