# Run by CPack once it has made the packages: puts the -dbgsym package made beside the main one in
# the form Debian expects (CPack 3.25 writes its md5sums with the staging folder's absolute
# names, gives the debug files execute bits and leaves the package without a copyright file):
# dbgsym.sh rebuilds it.
foreach(ddeb IN LISTS CPACK_PACKAGE_FILES)
  if(ddeb MATCHES "-dbgsym_[^/]*\\.ddeb$")
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/dbgsym.sh" "${ddeb}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
