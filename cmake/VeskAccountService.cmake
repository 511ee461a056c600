# The account service of a deployment: VESK_ACCOUNT_SERVICE_URL (a bare https origin)
# and VESK_ACCOUNT_PUBLISHABLE_KEY (46 letters, digits and underscores), both empty by
# default (a developer build without a service of its own). Set together or not at all;
# any other form stops the configuration, so no other kind of key can be built in.
# Also run as a script (cmake -DVESK_ACCOUNT_SERVICE_URL=… -DVESK_ACCOUNT_PUBLISHABLE_KEY=…
# -P VeskAccountService.cmake) by the tests of these rules.
function(vesk_check_account_service url key)
  if(NOT url AND NOT key)
    return()
  endif()
  if(NOT url OR NOT key)
    message(FATAL_ERROR "VESK_ACCOUNT_SERVICE_URL and VESK_ACCOUNT_PUBLISHABLE_KEY are set together or not at all")
  endif()
  if(NOT url MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "VESK_ACCOUNT_SERVICE_URL must be a bare https origin (https://host, no port, path, query or fragment)")
  endif()
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 46 OR NOT key MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "VESK_ACCOUNT_PUBLISHABLE_KEY must be 46 letters, digits and underscores (a publishable key)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vesk_check_account_service("${VESK_ACCOUNT_SERVICE_URL}" "${VESK_ACCOUNT_PUBLISHABLE_KEY}")
endif()
