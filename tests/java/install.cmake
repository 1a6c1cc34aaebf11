# The Java artifact as a user gets it: the build tree installed into a fresh
# prefix, the jar built and installed with the install plugin into a
# throwaway Maven repository, and the example run from that jar (with JNA
# from the local repository) against the installed library through
# jna.library.path. Its output must be the C example host's.
set(prefix "${WORK_DIR}/prefix")
set(repo "${WORK_DIR}/repo")
set(pom "${SOURCE_DIR}/bindings/java/pom.xml")

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_command.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
if(NOT EXISTS "${prefix}/${LIBDIR}/libvantor_aa.so")
  message(FATAL_ERROR "no ${LIBDIR}/libvantor_aa.so under ${prefix}")
endif()

# The artifact's version is the pom's.
file(READ "${pom}" pom_text)
string(REGEX MATCH "<artifactId>vantor-aa</artifactId>[ \t\r\n]*<version>([^<]+)</version>" _ "${pom_text}")
set(version "${CMAKE_MATCH_1}")
if(version STREQUAL "")
  message(FATAL_ERROR "no version of vantor-aa in ${pom}")
endif()

# One Maven run: the jar, its installation, and JNA's place in the local repository.
run(${MVN} -q -B -ntp -f "${pom}" "-Dvantor.build.dir=${WORK_DIR}/mvn" -Dmaven.test.skip=true
    package
    install:install-file "-Dfile=${WORK_DIR}/mvn/vantor-aa-${version}.jar" "-DpomFile=${pom}" "-DlocalRepositoryPath=${repo}"
    dependency:build-classpath -DincludeScope=compile "-Dmdep.outputFile=${WORK_DIR}/classpath.txt")
set(jar "${repo}/org/vantor/vantor-aa/${version}/vantor-aa-${version}.jar")
if(NOT EXISTS "${jar}")
  message(FATAL_ERROR "the install left no ${jar}")
endif()
file(READ "${WORK_DIR}/classpath.txt" deps)
string(STRIP "${deps}" deps)

# jna.debug_load makes JNA tell (on standard error) which file it loaded.
execute_process(COMMAND ${JAVA} -cp "${jar}:${deps}" "-Djna.library.path=${prefix}/${LIBDIR}" -Djna.debug_load=true
                        "${SOURCE_DIR}/bindings/java/examples/OfflineExample.java"
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example failed (${rc}):\n${output}\n${log}")
endif()
if(NOT log MATCHES "Found library 'vantor_aa' at ${prefix}/${LIBDIR}/")
  message(FATAL_ERROR "the example did not load the library from ${prefix}/${LIBDIR}:\n${log}")
endif()
run(${REFERENCE} OUTPUT expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the example printed\n${output}\nthe C example host printed\n${expected}")
endif()
message(STATUS "the example run from ${jar} printed the C example host's lines")
