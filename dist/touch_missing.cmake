# Creates each of FILES in DIR empty unless it exists: Korvo writes these fragments itself.
foreach(name IN LISTS FILES)
  if(NOT EXISTS ${DIR}/${name})
    file(WRITE ${DIR}/${name} "")
  endif()
endforeach()
