# Checks of the Go binding that are more than one command:
#   STEP=vet      go vet over the module, and no file that gofmt would change
#   STEP=install  installs the build tree into WORK_DIR/prefix, makes a module
#                 in WORK_DIR/consumer that requires the binding through a
#                 replace directive, builds the binding's example there with
#                 PKG_CONFIG_PATH at the prefix, and runs it with the
#                 prefix's library only

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_command.cmake")

if(STEP STREQUAL "vet")
  run(${CMAKE_COMMAND} -E env ${GO_ENV} ${GO} vet ./... DIR "${MODULE}")
  if(NOT GOFMT)
    message(FATAL_ERROR "gofmt not found")
  endif()
  run(${GOFMT} -l . DIR "${MODULE}" OUTPUT unformatted)
  if(NOT unformatted STREQUAL "")
    message(FATAL_ERROR "not gofmt-formatted:\n${unformatted}")
  endif()
  message(STATUS "go vet and gofmt: clean")
elseif(STEP STREQUAL "install")
  set(prefix "${WORK_DIR}/prefix")
  set(consumer "${WORK_DIR}/consumer")
  file(REMOVE_RECURSE "${WORK_DIR}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
  file(MAKE_DIRECTORY "${consumer}")
  file(COPY "${MODULE}/examples/offline/main.go" DESTINATION "${consumer}")
  file(WRITE "${consumer}/go.mod"
"module vantor.local/consumer

go 1.24

require vantor.local/vantoraa v0.0.0

replace vantor.local/vantoraa => ${MODULE}
")
  set(env CGO_ENABLED=1 CC=${C_COMPILER} GOTOOLCHAIN=local GOPROXY=off GOFLAGS=-mod=mod
          PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
  if("$ENV{HOME}" STREQUAL "" AND "$ENV{XDG_CACHE_HOME}" STREQUAL "" AND "$ENV{GOCACHE}" STREQUAL "")
    list(APPEND env GOCACHE=${WORK_DIR}/go-cache)
  endif()
  run(${CMAKE_COMMAND} -E env ${env} ${GO} build -o "${WORK_DIR}/offline" . DIR "${consumer}")
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_LIBRARY_PATH=${prefix}/${LIBDIR} "${WORK_DIR}/offline"
      OUTPUT out)
  if(NOT out MATCHES "account address: 0x[0-9a-f]+\nuser operation hash: 0x[0-9a-f]+\n")
    message(FATAL_ERROR "the example printed:\n${out}")
  endif()
  # The library it loaded is the prefix's.
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_LIBRARY_PATH=${prefix}/${LIBDIR} ldd "${WORK_DIR}/offline"
      OUTPUT libs)
  file(REAL_PATH "${prefix}" real_prefix)
  string(REGEX MATCH "libvantor_aa\\.so[.0-9]* => ([^ ]+)" _ "${libs}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "the example does not load libvantor_aa:\n${libs}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
  if(NOT loaded MATCHES "^${real_prefix}/")
    message(FATAL_ERROR "the example loads ${loaded}, not the library under ${prefix}")
  endif()
  message(STATUS "example against the installed library:\n${out}")
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
