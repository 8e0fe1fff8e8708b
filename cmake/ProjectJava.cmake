# project_find_jdk(): finds a JDK 17 (javac and the JNI headers and libjvm of the same JDK) and
# sets PROJECT_JDK_FOUND. The Java parts of the project (platform/java, the Java adapter bridge and
# its example) are built only when it is found.
macro(project_find_jdk)
  find_package(Java 17 COMPONENTS Development QUIET)
  if(Java_FOUND AND NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
    # The JDK of the javac found (…/bin/javac): its headers and libjvm.
    get_filename_component(_project_javac ${Java_JAVAC_EXECUTABLE} REALPATH)
    get_filename_component(_project_jdk ${_project_javac} DIRECTORY)
    get_filename_component(JAVA_HOME ${_project_jdk} DIRECTORY)
  endif()
  set(PROJECT_JDK_FOUND FALSE)
  if(Java_FOUND)
    find_package(JNI COMPONENTS JVM QUIET)
    if(JNI_FOUND)
      set(PROJECT_JDK_FOUND TRUE)
    endif()
  endif()
endmacro()
