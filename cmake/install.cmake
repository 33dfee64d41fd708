# cmake --install BUILD --prefix DIR: the libraries, their public headers, a
# CMake package (find_package(Varn CONFIG)) and pkg-config files, every path
# relative to DIR, so the prefix may move after installing.
include(CMakePackageConfigHelpers)

install(TARGETS varn_base varn_vulkan varn_vk EXPORT VarnTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
foreach(header IN LISTS VARN_PUBLIC_HEADERS)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES "${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/varn/${folder}")
endforeach()

set(VARN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Varn")
install(EXPORT VarnTargets NAMESPACE Varn:: DESTINATION "${VARN_CMAKE_DIR}")
configure_package_config_file(cmake/VarnConfig.cmake.in
  "${PROJECT_BINARY_DIR}/VarnConfig.cmake" INSTALL_DESTINATION "${VARN_CMAKE_DIR}")
# 0.x: a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/VarnConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/VarnConfig.cmake" "${PROJECT_BINARY_DIR}/VarnConfigVersion.cmake"
  DESTINATION "${VARN_CMAKE_DIR}")

# Relative folders: the .pc files find the prefix from where they lie, so it
# may move. An absolute folder (some distributions give one for the
# libraries) is written as it is, and the prefix is then the one installed
# into, known only when cmake --install runs (--prefix may change it).
set(VARN_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VARN_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
else()
  file(RELATIVE_PATH VARN_PC_PREFIX "/prefix/${VARN_PC_DIR}" "/prefix")
  set(VARN_PC_PREFIX "\${pcfiledir}/${VARN_PC_PREFIX}")
endif()
foreach(folder IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
    set(VARN_PC_${folder} "${CMAKE_INSTALL_${folder}}")
  else()
    set(VARN_PC_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
foreach(pc IN ITEMS varn-vk varn-vulkan)
  configure_file("cmake/${pc}.pc.in" "${PROJECT_BINARY_DIR}/${pc}.pc" @ONLY)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    # The prefix filled in at install time, then installed like any file.
    install(CODE "
      configure_file(\"${PROJECT_BINARY_DIR}/${pc}.pc\" \"${PROJECT_BINARY_DIR}/installed/${pc}.pc\" @ONLY)
      file(INSTALL DESTINATION \"${VARN_PC_DIR}\" TYPE FILE FILES \"${PROJECT_BINARY_DIR}/installed/${pc}.pc\")")
  else()
    install(FILES "${PROJECT_BINARY_DIR}/${pc}.pc" DESTINATION "${VARN_PC_DIR}")
  endif()
endforeach()
