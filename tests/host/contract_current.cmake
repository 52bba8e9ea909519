# The page's copy of the contract (page/contract.json) is what the host's tables say:
# runs the contract writer and compares. Usage: cmake -DWRITER=… -DCOPY=… -DOUT=… -P this
execute_process(COMMAND ${WRITER} ${OUT} RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "the contract writer failed (${written})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COPY} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COPY} is not what the host's tables say; write it again with:\n  ${WRITER} ${COPY}\n"
                      "then `node page/tools/contract-doc.mjs --write` for docs/bridge.md")
endif()
