# Fails unless the client libraries installed for the zqv-mcp tests are the
# ones package-lock.json pins (their copy of the lock file, STAMP, is LOCK).
#   cmake -DLOCK=... -DSTAMP=... -P clients_installed.cmake
if(NOT EXISTS "${STAMP}")
  message(FATAL_ERROR "The zqv-mcp test clients are not installed (no ${STAMP}): run scripts/install-deps "
                      "or scripts/install-mcp-clients")
endif()
file(SHA256 "${LOCK}" want)
file(SHA256 "${STAMP}" have)
if(NOT want STREQUAL have)
  message(FATAL_ERROR "The zqv-mcp test clients were installed from another package-lock.json: "
                      "run scripts/install-deps or scripts/install-mcp-clients")
endif()
